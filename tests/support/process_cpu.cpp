#include "tests/support/process_cpu.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

long long tree_cpu_ticks(pid_t root) {
    std::map<pid_t, std::pair<pid_t, long long>> procs;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t p = std::atoi(e->d_name);
        if (p <= 0) {
            continue;
        }
        std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(in, line);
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
        procs[p] = {std::atoi(f[1].c_str()), std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())};
    }
    if (d) {
        closedir(d);
    }
    long long total = 0;
    for (const auto& [p, info] : procs) {
        for (pid_t q = p; q > 1;) {
            if (q == root) {
                total += info.second;
                break;
            }
            auto it = procs.find(q);
            if (it == procs.end()) {
                break;
            }
            q = it->second.first;
        }
    }
    return total;
}

} // namespace vantrel::test
