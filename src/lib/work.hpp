#pragma once
// The work under way on each instance, account and the game folder. Work that runs for a while (a launch,
// an install, an update, an export, an import) holds a ticket on what it works on for as long as it runs,
// and so does every quick change of files in the game folder (the dispatcher holds it for the commands
// whose row says so); a delete, a move or a cache clean claims its target alone, and is refused with a
// text that says what to wait for while other work holds it. An export and a change of the same
// instance's content exclude each other, so an export copies an instance that holds still. The
// launcher's own update waits until nothing at all runs. Work that stores something for its target when
// it ends (a renewed token) does so only while the target has not been removed since it began.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dalvo {

enum class WorkKind {
    launch,   // a launch being prepared (until the game runs or the launch ends)
    install,  // content installed from the catalog
    modpack,  // a modpack being installed
    update,   // content being updated
    exporting,
    importing,
    refresh,  // an account's sign-in being renewed
    remove,   // an instance being deleted
    move,     // the game folder being moved
    change,   // a quick change of files in the game folder (an instance, its content, a store, a picture)
    clean,    // the game folder's cache being cleaned
    restart,  // the launcher replacing itself with its update and starting again
};

struct WorkTarget {
    enum class Scope { instance, account, game_dir };
    Scope scope = Scope::game_dir;
    std::string id;  // the instance's or account's id; empty for the game folder
    static WorkTarget instance(std::string id) { return {Scope::instance, std::move(id)}; }
    static WorkTarget account(std::string id) { return {Scope::account, std::move(id)}; }
    static WorkTarget game_dir() { return {Scope::game_dir, {}}; }
    bool operator<(const WorkTarget& o) const { return scope != o.scope ? scope < o.scope : id < o.id; }
    bool operator==(const WorkTarget& o) const { return scope == o.scope && id == o.id; }
};

class WorkLedger {
public:
    // One piece of work's hold on its targets, let go when it ends or goes away.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& o) noexcept;
        Ticket& operator=(Ticket&& o) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { end(); }
        // Lets go of the targets (at once, before the work's last steps, when those no longer need them).
        void end() noexcept;
        // Holds one more target from now on (an instance the work has just made); fails as begin does.
        void add(const WorkTarget& t);
        // Runs fn unless one of the targets was removed since the work began (false then); a removal
        // waits for fn, so what fn stores is never left behind by a removal.
        bool while_current(const std::function<void()>& fn);
        explicit operator bool() const { return ledger_ != nullptr; }

    private:
        friend class WorkLedger;
        Ticket(WorkLedger* l, std::uint64_t id) : ledger_(l), id_(id) {}
        WorkLedger* ledger_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // Shared work on the targets. Fails with the text of the work that holds one of them alone (a
    // delete, a move).
    Ticket begin(WorkKind kind, const std::vector<WorkTarget>& targets);
    // Work that needs its target alone. Fails with a text that says what to wait for while other work
    // holds it.
    Ticket claim(WorkKind kind, const WorkTarget& target);
    // Work that nothing else may run beside (the launcher's own update): fails with a text that says what
    // to wait for while any work holds anything; all other work is refused until it ends.
    Ticket claim_all(WorkKind kind);
    // The target is gone (an account signed out): work that began before it stores nothing for it.
    void retire(const WorkTarget& target);
    // The kinds of work that hold the target now.
    std::vector<WorkKind> holding(const WorkTarget& target) const;

private:
    struct Hold {
        WorkKind kind;
        bool alone;
        bool everything;  // holds every target there is
        std::vector<WorkTarget> targets;
        std::map<WorkTarget, std::uint64_t> epochs;  // each target's epoch when the work began
    };
    void check_free(const WorkTarget& t, bool alone, WorkKind kind) const;  // under mutex_
    void check_open(WorkKind kind) const;                                      // under mutex_
    void release(std::uint64_t id) noexcept;
    void add_target(std::uint64_t id, const WorkTarget& t);
    std::uint64_t epoch(const WorkTarget& t) const;

    mutable std::mutex mutex_;
    // Held while a ticket stores for its targets and while a target is retired; never taken under mutex_.
    std::mutex store_mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Hold> holds_;
    std::map<WorkTarget, std::uint64_t> epochs_;  // bumped when a target is retired
};

}  // namespace dalvo
