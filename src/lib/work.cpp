/*
 * Keeps a table of holds, one for each piece of running work, and refuses new work that conflicts
 * with them. begin, claim and claim_all check the table and record a Hold under one lock of
 * mutex_, then return a Ticket whose end or destruction erases that Hold. A refusal goes through
 * fail with a text picked from the kind of the holder and, for work that needs its target alone,
 * the kind that asks. Separately, retire raises a target's epoch, and while_current compares
 * epochs to decide whether a ticket may still store its result. Where both mutexes are needed,
 * store_mutex_ is taken before mutex_.
 */
#include "lib/work.hpp"

#include <algorithm>

#include "support/error.hpp"

namespace dalvo {

namespace {

// A quick change of files that holds the target for a moment.
constexpr const char* kChanging = "Лаунчер саме зберігає зміни — спробуй ще раз за мить";

// What holds an instance, for work that cannot run beside it (a delete, an export beside a change of
// the instance's content, such a change beside an export): what holds it and what to wait for.
const char* instance_busy(WorkKind holder) {
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. Kinds that break out get the general text below.
    switch (holder) {
        case WorkKind::launch: return "Збірка запускається — зачекай, поки гра відкриється або запуск завершиться";
        case WorkKind::install: return "У збірку встановлюється вміст — зачекай, поки встановлення завершиться";
        case WorkKind::modpack: return "Збірка ще встановлюється — зачекай, поки встановлення завершиться";
        case WorkKind::update: return "Вміст збірки оновлюється — зачекай, поки оновлення завершиться";
        case WorkKind::exporting: return "Збірка експортується — зачекай, поки експорт завершиться";
        case WorkKind::importing: return "Збірка ще переноситься — зачекай, поки перенесення завершиться";
        case WorkKind::remove: return "Цю збірку саме видаляють";
        case WorkKind::change: return kChanging;
        case WorkKind::refresh:
        case WorkKind::move:
        case WorkKind::clean:
        case WorkKind::restart: break;
    }
    return "Зі збіркою зараз працює лаунчер — спробуй трохи пізніше";
}

// Why a move of the game folder waits.
const char* move_refusal(WorkKind holder) {
    switch (holder) {
        case WorkKind::launch: return "Гра запускається — зачекай, поки запуск завершиться, і закрий гру";
        case WorkKind::install: return "Зараз встановлюється вміст — перенеси файли, коли встановлення завершиться";
        case WorkKind::modpack: return "Зараз встановлюється модпак — перенеси файли, коли встановлення завершиться";
        case WorkKind::update: return "Зараз оновлюється вміст — перенеси файли, коли оновлення завершиться";
        case WorkKind::exporting: return "Зараз експортується збірка — перенеси файли, коли експорт завершиться";
        case WorkKind::importing:
            return "Зараз переносяться збірки з іншого лаунчера — перенеси файли, коли перенесення завершиться";
        case WorkKind::move: return "Перенесення вже триває";
        case WorkKind::change: return kChanging;
        case WorkKind::refresh:
        case WorkKind::remove:
        case WorkKind::clean:
        case WorkKind::restart: break;
    }
    return "Лаунчер зараз працює з файлами гри — спробуй трохи пізніше";
}

// Why a clean of the cache waits: the cache holds loaders being installed, packs being unpacked and the
// pictures being fetched.
const char* clean_refusal(WorkKind holder) {
    switch (holder) {
        case WorkKind::launch: return "Гра запускається — очисти кеш, коли гра відкриється або запуск завершиться";
        case WorkKind::install: return "Зараз встановлюється вміст — очисти кеш, коли встановлення завершиться";
        case WorkKind::modpack: return "Зараз встановлюється модпак — очисти кеш, коли встановлення завершиться";
        case WorkKind::update: return "Зараз оновлюється вміст — очисти кеш, коли оновлення завершиться";
        case WorkKind::exporting: return "Зараз експортується збірка — очисти кеш, коли експорт завершиться";
        case WorkKind::importing:
            return "Зараз переносяться збірки з іншого лаунчера — очисти кеш, коли перенесення завершиться";
        case WorkKind::change: return kChanging;
        case WorkKind::refresh:
        case WorkKind::remove:
        case WorkKind::move:
        case WorkKind::clean:
        case WorkKind::restart: break;
    }
    return "Лаунчер зараз працює з файлами гри — спробуй трохи пізніше";
}

// Why the launcher's update waits: restarting would cut off what runs.
const char* restart_refusal(WorkKind holder) {
    switch (holder) {
        case WorkKind::launch: return "Гра запускається — зачекай, поки запуск завершиться, і закрий гру";
        case WorkKind::install: return "Зараз встановлюється вміст — встанови оновлення, коли встановлення завершиться";
        case WorkKind::modpack: return "Зараз встановлюється модпак — встанови оновлення, коли встановлення завершиться";
        case WorkKind::update: return "Зараз оновлюється вміст — встанови оновлення, коли оновлення вмісту завершиться";
        case WorkKind::exporting: return "Зараз експортується збірка — встанови оновлення, коли експорт завершиться";
        case WorkKind::importing:
            return "Зараз переносяться збірки з іншого лаунчера — встанови оновлення, коли перенесення завершиться";
        case WorkKind::move: return "Зараз переносяться файли гри — встанови оновлення, коли перенесення завершиться";
        case WorkKind::clean: return "Зараз очищується кеш — зачекай, поки очищення завершиться";
        case WorkKind::refresh: return "Зараз оновлюється вхід в акаунт — спробуй ще раз за мить";
        case WorkKind::remove: return "Зараз видаляється збірка — спробуй ще раз за мить";
        case WorkKind::change: return kChanging;
        case WorkKind::restart: break;
    }
    return "Лаунчер оновлюється — зачекай, поки він перезапуститься";
}

// Why work cannot begin while a target is held alone.
const char* held_alone(WorkKind holder) {
    // Any kind without a case here reads as a delete, so a new kind that holds its target alone
    // needs its own text.
    switch (holder) {
        case WorkKind::move: return "Перенесення вже триває";
        case WorkKind::clean: return "Зараз очищується кеш — зачекай, поки очищення завершиться";
        case WorkKind::restart: return "Лаунчер оновлюється — зачекай, поки він перезапуститься";
        default: break;
    }
    return "Цю збірку саме видаляють";
}

// Why work that needs its target alone cannot begin.
const char* alone_refusal(WorkKind kind, WorkKind holder) {
    // kind is the work that asks and holder the work in its way. Kinds other than these three,
    // such as a delete, get the instance texts.
    switch (kind) {
        case WorkKind::move: return move_refusal(holder);
        case WorkKind::clean: return clean_refusal(holder);
        case WorkKind::restart: return restart_refusal(holder);
        default: break;
    }
    return instance_busy(holder);
}

// Work that changes an instance's content (its files or its record).
bool changes_content(WorkKind k) {
    // launch is absent, so a launch and an export of one instance may overlap. remove needs no
    // mention as long as it is taken with claim, which already shuts out other work on the target.
    return k == WorkKind::install || k == WorkKind::update || k == WorkKind::modpack || k == WorkKind::importing ||
           k == WorkKind::change;
}

// An export copies an instance that holds still: it and a change of the same instance exclude each other.
bool excludes(WorkKind a, WorkKind b) {
    // Tested both ways round because either side may come first. Two exports, or two changes, of
    // one instance do not exclude each other.
    return (a == WorkKind::exporting && changes_content(b)) || (b == WorkKind::exporting && changes_content(a));
}

}  // namespace

// The source loses its ledger pointer, so exactly one ticket releases the id.
WorkLedger::Ticket::Ticket(Ticket&& o) noexcept : ledger_(o.ledger_), id_(o.id_) { o.ledger_ = nullptr; }

// Ends the hold this ticket had before taking over the other; without that the old hold would stay
// in the table for good. The new ticket was obtained before this runs, so its check still saw the
// old hold. The self-assignment test keeps a ticket from ending its own work.
WorkLedger::Ticket& WorkLedger::Ticket::operator=(Ticket&& o) noexcept {
    if (this != &o) {
        end();
        ledger_ = o.ledger_;
        id_ = o.id_;
        o.ledger_ = nullptr;
    }
    return *this;
}

// Calling it again does nothing, as the pointer is cleared. The ledger is reached through a plain
// pointer, so it must outlive its tickets.
void WorkLedger::Ticket::end() noexcept {
    if (!ledger_) return;
    ledger_->release(id_);
    ledger_ = nullptr;
}

void WorkLedger::Ticket::add(const WorkTarget& t) {
    if (!ledger_) fail("work has ended");
    ledger_->add_target(id_, t);
}

bool WorkLedger::Ticket::while_current(const std::function<void()>& fn) {
    if (!ledger_) return false;
    // Taken before the epochs are compared and kept until fn returns. If it were taken later, a
    // retire could slip in between the check and the store.
    std::lock_guard<std::mutex> storing(ledger_->store_mutex_);
    {
        // mutex_ is let go before fn runs, so fn may begin or end other work. It must not call
        // retire or while_current, which would lock store_mutex_ a second time on the same thread.
        std::lock_guard<std::mutex> g(ledger_->mutex_);
        auto it = ledger_->holds_.find(id_);
        if (it == ledger_->holds_.end()) return false;
        // A target recorded at epoch 0 and retired once now reads 1, so the comparison fails and
        // fn is skipped. One retired target is enough to refuse the whole store.
        for (auto& [t, e] : it->second.epochs)
            if (ledger_->epoch(t) != e) return false;
    }
    fn();
    return true;
}

// A target that was never retired reads as 0, without an entry being made for it. Callers hold
// mutex_.
std::uint64_t WorkLedger::epoch(const WorkTarget& t) const {
    auto it = epochs_.find(t);
    return it == epochs_.end() ? 0 : it->second;
}

void WorkLedger::check_free(const WorkTarget& t, bool alone, WorkKind kind) const {
    for (auto& [id, h] : holds_) {
        // Comes before the target search because a hold on everything lists no targets and would
        // be passed over there.
        if (h.everything) fail(held_alone(h.kind));
        if (std::find(h.targets.begin(), h.targets.end(), t) == h.targets.end()) continue;
        if (h.alone) fail(held_alone(h.kind));
        if (alone) fail(alone_refusal(kind, h.kind));
        // Limited to instances because an export and a change may both hold the game folder while
        // they work on different instances. For example, a change on an instance being exported is
        // refused with the export's text, while the same change on another instance goes through.
        if (t.scope == WorkTarget::Scope::instance && excludes(kind, h.kind)) fail(instance_busy(h.kind));
    }
}

void WorkLedger::check_open(WorkKind kind) const {
    // The first hold already refuses, so the loop ends there. The map is ordered by id, which
    // makes the text name the oldest work still running; an empty table lets the claim through.
    for (auto& [id, h] : holds_) fail(h.everything ? held_alone(h.kind) : alone_refusal(kind, h.kind));
}

WorkLedger::Ticket WorkLedger::begin(WorkKind kind, const std::vector<WorkTarget>& targets) {
    std::lock_guard<std::mutex> g(mutex_);
    // Every target is checked before anything is recorded, so a refusal on the last one leaves no
    // partial hold behind.
    for (auto& t : targets) check_free(t, false, kind);
    std::uint64_t id = ++next_;
    Hold h{kind, false, false, targets, {}};
    // The epochs are read under the same lock as the check, so a later retire of a target is sure
    // to show as a difference.
    for (auto& t : targets) h.epochs[t] = epoch(t);
    holds_.emplace(id, std::move(h));
    return Ticket(this, id);
}

WorkLedger::Ticket WorkLedger::claim(WorkKind kind, const WorkTarget& target) {
    std::lock_guard<std::mutex> g(mutex_);
    check_free(target, true, kind);
    std::uint64_t id = ++next_;
    Hold h{kind, true, false, {target}, {}};
    h.epochs[target] = epoch(target);
    holds_.emplace(id, std::move(h));
    return Ticket(this, id);
}

WorkLedger::Ticket WorkLedger::claim_all(WorkKind kind) {
    std::lock_guard<std::mutex> g(mutex_);
    check_open(kind);
    std::uint64_t id = ++next_;
    // No targets or epochs are listed: the everything flag does the blocking. As a result holding
    // does not report this work, and while_current has no epoch that could refuse it.
    holds_.emplace(id, Hold{kind, true, true, {}, {}});
    return Ticket(this, id);
}

void WorkLedger::add_target(std::uint64_t id, const WorkTarget& t) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = holds_.find(id);
    if (it == holds_.end()) fail("work has ended");
    Hold& h = it->second;
    // Returns before check_free, which would otherwise find this very hold on the target and could
    // refuse the work because of itself.
    if (std::find(h.targets.begin(), h.targets.end(), t) != h.targets.end()) return;
    check_free(t, h.alone, h.kind);
    h.targets.push_back(t);
    // The epoch counts from now, not from when the work began, so an earlier retire of this target
    // does not stop the work from storing.
    h.epochs[t] = epoch(t);
}

void WorkLedger::retire(const WorkTarget& target) {
    std::lock_guard<std::mutex> storing(store_mutex_);
    std::lock_guard<std::mutex> g(mutex_);
    // Existing holds stay in place; only their right to store through while_current ends. The
    // count is not reset, since going back to 0 could make an old ticket look current again.
    ++epochs_[target];
}

std::vector<WorkKind> WorkLedger::holding(const WorkTarget& target) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<WorkKind> out;
    // Gives one item for each hold, oldest first, so a kind can appear more than once. The answer
    // may be out of date as soon as the lock is released.
    for (auto& [id, h] : holds_)
        if (std::find(h.targets.begin(), h.targets.end(), target) != h.targets.end()) out.push_back(h.kind);
    return out;
}

void WorkLedger::release(std::uint64_t id) noexcept {
    std::lock_guard<std::mutex> g(mutex_);
    holds_.erase(id);
}

}  // namespace dalvo
