// The main of test programs whose cases run inside the network test bed (tests/net/netns_run):
// started outside it, the program runs itself again inside, so its cases never touch the host's own
// network and pass however they are started. Cases of suites named ...Veth get the veth pair
// 10.99.0.1 <-> 10.99.0.2 (so does every case of a program built with VELMORA_NET_BED_ALL_VETH);
// the others get a namespace with only lo. A listing runs where it is: it sends nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<char*> original(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    // A veth bed is a superset of the lo-only one: a run of the whole program takes it.
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool want_veth = VELMORA_NET_BED_ALL_VETH || filter.empty() || filter == "*" ||
                           filter.find("Veth") != std::string::npos;
    const char* bed = std::getenv("VELMORA_NET_BED");
    if (bed && *bed) {
        if (want_veth && std::strcmp(bed, "veth") != 0) {
            std::fprintf(stderr, "net bed: these cases need the veth pair: run them through netns_run --veth\n");
            return 1;
        }
        return RUN_ALL_TESTS();
    }

    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("net bed: /proc/self/exe");
        return 1;
    }
    self[n] = '\0';
    std::vector<char*> args{const_cast<char*>(VELMORA_NETNS_RUN)};
    if (want_veth)
        args.push_back(const_cast<char*>("--veth"));
    args.push_back(self);
    args.insert(args.end(), original.begin() + 1, original.end());
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("net bed: " VELMORA_NETNS_RUN);
    return 1;
}
