/*
 * Measures processes through /proc. One snapshot maps every pid to its parent and its CPU ticks. A
 * tree is the root plus every pid whose parent chain reaches it, and its ticks are summed from
 * that same snapshot. Also reads kibibyte fields of this process's status.
 */
#include "tests/support/process_cpu.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::test {

namespace {

struct ProcStat {
    pid_t parent = 0;
    long long ticks = 0;
};

// Parent and CPU ticks of every process.
std::map<pid_t, ProcStat> all_processes() {
    std::map<pid_t, ProcStat> procs;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t p = std::atoi(e->d_name);
        if (p <= 0) {
            continue;
        }
        std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(in, line);
        // The command name in parentheses may contain spaces or ')', so the last ')' is used; a
        // process that exited before the read leaves an empty line and is skipped.
        auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) {
            f.push_back(field);
        }
        if (f.size() < 13) {
            continue;
        }
        // After ") ", field 0 is the state, field 1 the parent pid, and fields 11 and 12 the user
        // and system ticks; "7 (a b) S 1 ..." gives parent 1.
        procs[p] = {std::atoi(f[1].c_str()), std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())};
    }
    if (d) {
        closedir(d);
    }
    return procs;
}

std::vector<pid_t> tree_of(const std::map<pid_t, ProcStat>& procs, pid_t root) {
    std::vector<pid_t> out;
    if (procs.contains(root)) {
        out.push_back(root);
    }
    for (const auto& [p, info] : procs) {
        if (p == root) {
            continue;
        }
        // Walks up the ancestors until pid 1 or 0, or until a parent is missing from the snapshot;
        // such a process is left out.
        for (pid_t q = info.parent; q > 1;) {
            if (q == root) {
                out.push_back(p);
                break;
            }
            auto it = procs.find(q);
            if (it == procs.end()) {
                break;
            }
            q = it->second.parent;
        }
    }
    return out;
}

} // namespace

long long tree_cpu_ticks(pid_t root) {
    const auto procs = all_processes();
    long long total = 0;
    for (pid_t p : tree_of(procs, root)) {
        // at() cannot throw, because every pid came from the same snapshot.
        total += procs.at(p).ticks;
    }
    return total;
}

std::vector<pid_t> process_tree(pid_t root) {
    return tree_of(all_processes(), root);
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    const std::string_view wanted(key);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(wanted)) {
            // The key must include its colon: "VmHWM:" on "VmHWM:\t 1234 kB" gives 1234, while
            // "VmHWM" leaves atol at ':' and gives 0.
            return std::atol(line.c_str() + wanted.size());
        }
    }
    return -1;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace vantrel::test
