// main() of the kernel tests: a namespace of their own first, then every test.
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    netns::EnterTestNamespace();
    testing::InitGoogleTest(&argc, argv);
    if (!netns::InTestNamespace()) {
        std::printf("SKIP: %s\n", netns::TestNamespaceSkipReason().c_str());
    }
    return RUN_ALL_TESTS();
}
