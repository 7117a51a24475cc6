// The LeakSanitizer suppressions against real leaks: what fontconfig leaks by itself (its stacks
// hold no frame of ours: the library has no frame pointers) passes with them and fails without,
// and a leak of ours beside it still fails. Built with AddressSanitizer in every build.
// Usage: lsan_probe <suppressions file>; lsan_probe leak [ours]: the leaking child.

#include <fontconfig/fontconfig.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{

void* volatile kept;

__attribute__((noinline)) void leakOfOurs()
{
    kept = std::malloc(77);
    std::memset(kept, 1, 77);
    kept = nullptr;
}

// Runs this program as the leaking child with LSAN_OPTIONS; its exit status and its report.
int child(const std::string& self, const std::string& lsanOptions, bool ours, std::string& report)
{
    char log[] = "/tmp/brenva-lsan-XXXXXX";
    const int fd = mkstemp(log);
    if (fd < 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::string options = "LSAN_OPTIONS=" + lsanOptions;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    env.push_back(options.data());
    env.push_back(nullptr);
    std::string leak = "leak", what = "ours";
    char* argv[] = { const_cast<char*>(self.c_str()), leak.data(), ours ? what.data() : nullptr, nullptr };
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data()) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    report = text.str();
    std::remove(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "leak") == 0) {
        // A pattern fontconfig made, dropped: what its own caches lose on some machines.
        FcPattern* p = FcPatternCreate();
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
        p = nullptr;
        if (argc >= 3)
            leakOfOurs();
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <suppressions file>\n", argv[0]);
        return 2;
    }
    const std::string self = "/proc/self/exe";
    const std::string with = std::string("suppressions=") + argv[1];
    int failures = 0;
    std::string report;
    if (child(self, "", false, report) == 0 || report.find("libfontconfig") == std::string::npos) {
        std::fprintf(stderr, "FAIL: fontconfig's leak was not found without the suppressions:\n%s\n", report.c_str());
        ++failures;
    }
    if (child(self, with, false, report) != 0) {
        std::fprintf(stderr, "FAIL: fontconfig's own leak fails the run with the suppressions:\n%s\n", report.c_str());
        ++failures;
    }
    if (child(self, with, true, report) == 0 || report.find("leakOfOurs") == std::string::npos) {
        std::fprintf(stderr, "FAIL: a leak of ours beside it is not reported:\n%s\n", report.c_str());
        ++failures;
    }
    if (failures == 0)
        std::printf("the suppressions hold fontconfig's leak and keep ours\n");
    return failures == 0 ? 0 : 1;
}
