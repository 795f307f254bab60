#include "lib/work.hpp"

#include <algorithm>

#include "support/error.hpp"

namespace dalvo {

namespace {

// Why a delete of an instance waits: what holds it and what to wait for.
const char* delete_refusal(WorkKind holder) {
    switch (holder) {
        case WorkKind::launch: return "Збірка запускається — зачекай, поки гра відкриється або запуск завершиться";
        case WorkKind::install: return "У збірку встановлюється вміст — зачекай, поки встановлення завершиться";
        case WorkKind::modpack: return "Збірка ще встановлюється — зачекай, поки встановлення завершиться";
        case WorkKind::update: return "Вміст збірки оновлюється — зачекай, поки оновлення завершиться";
        case WorkKind::exporting: return "Збірка експортується — зачекай, поки експорт завершиться";
        case WorkKind::importing: return "Збірка ще переноситься — зачекай, поки перенесення завершиться";
        case WorkKind::remove: return "Цю збірку саме видаляють";
        case WorkKind::refresh:
        case WorkKind::move: break;
    }
    return "Зі збіркою зараз працює лаунчер — спробуй трохи пізніше";
}

// Why a move of the game folder waits.
const char* move_refusal(WorkKind holder) {
    switch (holder) {
        case WorkKind::launch: return "Спершу закрий гру";
        case WorkKind::install: return "Зараз встановлюється вміст — перенеси файли, коли встановлення завершиться";
        case WorkKind::modpack: return "Зараз встановлюється модпак — перенеси файли, коли встановлення завершиться";
        case WorkKind::update: return "Зараз оновлюється вміст — перенеси файли, коли оновлення завершиться";
        case WorkKind::exporting: return "Зараз експортується збірка — перенеси файли, коли експорт завершиться";
        case WorkKind::importing:
            return "Зараз переносяться збірки з іншого лаунчера — перенеси файли, коли перенесення завершиться";
        case WorkKind::move: return "Перенесення вже триває";
        case WorkKind::refresh:
        case WorkKind::remove: break;
    }
    return "Лаунчер зараз працює з файлами гри — спробуй трохи пізніше";
}

// Why work cannot begin on a target held alone.
const char* held_alone(WorkKind holder) {
    return holder == WorkKind::move ? "Перенесення вже триває" : "Цю збірку саме видаляють";
}

}  // namespace

WorkLedger::Ticket::Ticket(Ticket&& o) noexcept : ledger_(o.ledger_), id_(o.id_) { o.ledger_ = nullptr; }

WorkLedger::Ticket& WorkLedger::Ticket::operator=(Ticket&& o) noexcept {
    if (this != &o) {
        end();
        ledger_ = o.ledger_;
        id_ = o.id_;
        o.ledger_ = nullptr;
    }
    return *this;
}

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
    std::lock_guard<std::mutex> storing(ledger_->store_mutex_);
    {
        std::lock_guard<std::mutex> g(ledger_->mutex_);
        auto it = ledger_->holds_.find(id_);
        if (it == ledger_->holds_.end()) return false;
        for (auto& [t, e] : it->second.epochs)
            if (ledger_->epoch(t) != e) return false;
    }
    fn();
    return true;
}

std::uint64_t WorkLedger::epoch(const WorkTarget& t) const {
    auto it = epochs_.find(t);
    return it == epochs_.end() ? 0 : it->second;
}

void WorkLedger::check_free(const WorkTarget& t, bool alone, WorkKind kind) const {
    for (auto& [id, h] : holds_) {
        if (std::find(h.targets.begin(), h.targets.end(), t) == h.targets.end()) continue;
        if (h.alone) fail(held_alone(h.kind));
        if (alone) fail(kind == WorkKind::move ? move_refusal(h.kind) : delete_refusal(h.kind));
    }
}

WorkLedger::Ticket WorkLedger::begin(WorkKind kind, const std::vector<WorkTarget>& targets) {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& t : targets) check_free(t, false, kind);
    std::uint64_t id = ++next_;
    Hold h{kind, false, targets, {}};
    for (auto& t : targets) h.epochs[t] = epoch(t);
    holds_.emplace(id, std::move(h));
    return Ticket(this, id);
}

WorkLedger::Ticket WorkLedger::claim(WorkKind kind, const WorkTarget& target) {
    std::lock_guard<std::mutex> g(mutex_);
    check_free(target, true, kind);
    std::uint64_t id = ++next_;
    Hold h{kind, true, {target}, {}};
    h.epochs[target] = epoch(target);
    holds_.emplace(id, std::move(h));
    return Ticket(this, id);
}

void WorkLedger::add_target(std::uint64_t id, const WorkTarget& t) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = holds_.find(id);
    if (it == holds_.end()) fail("work has ended");
    Hold& h = it->second;
    if (std::find(h.targets.begin(), h.targets.end(), t) != h.targets.end()) return;
    check_free(t, h.alone, h.kind);
    h.targets.push_back(t);
    h.epochs[t] = epoch(t);
}

void WorkLedger::retire(const WorkTarget& target) {
    std::lock_guard<std::mutex> storing(store_mutex_);
    std::lock_guard<std::mutex> g(mutex_);
    ++epochs_[target];
}

std::vector<WorkKind> WorkLedger::holding(const WorkTarget& target) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<WorkKind> out;
    for (auto& [id, h] : holds_)
        if (std::find(h.targets.begin(), h.targets.end(), target) != h.targets.end()) out.push_back(h.kind);
    return out;
}

void WorkLedger::release(std::uint64_t id) noexcept {
    std::lock_guard<std::mutex> g(mutex_);
    holds_.erase(id);
}

}  // namespace dalvo
