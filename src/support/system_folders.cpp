#include "support/system_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace dalvo {

bool is_system_folder(std::string_view real) {
    for (std::string_view top : {"/proc", "/sys", "/dev"}) {
        if (real.compare(0, top.size(), top) == 0 && (real.size() == top.size() || real[top.size()] == '/')) return true;
    }
    return false;
}

// Resolved one part at a time, as the system does, so that a step through a system folder is seen even
// when the path leads out of it again (/proc/self/root, /proc/self/cwd, /dev/fd/N lead anywhere).
std::optional<std::string> resolve_outside_system(const std::filesystem::path& p) {
    std::vector<std::string> todo;  // parts still to walk, the next one last
    auto push = [&todo](const std::filesystem::path& q) {
        std::vector<std::string> parts;
        for (auto& c : q) parts.push_back(c.string());
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    std::string cur = "/";  // the real path walked so far
    if (p.is_absolute()) {
        push(p);
    } else {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return std::nullopt;
        push(std::filesystem::path(cwd) / p);
        ::free(cwd);
    }
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c.empty() || c == "." || c == "/") continue;
        if (c == "..") {
            auto slash = cur.rfind('/');
            cur = slash == 0 ? "/" : cur.substr(0, slash);
            continue;
        }
        std::string next = cur == "/" ? "/" + c : cur + "/" + c;
        if (is_system_folder(next)) return std::nullopt;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) return std::nullopt;  // a loop of links
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
            target.resize(static_cast<std::size_t>(n));
            if (target[0] == '/') cur = "/";
            push(target);
            continue;
        }
        if (!todo.empty() && !S_ISDIR(st.st_mode)) {
            // Only "." and ".." may follow a file (as with a trailing slash, the system refuses those too).
            return std::nullopt;
        }
        cur = std::move(next);
    }
    return cur;
}

}  // namespace dalvo
