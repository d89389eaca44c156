// main() for the user-interface tests: one QApplication and the window system for the
// whole run, as the program has them. Built a second time with TAVNIK_TEST_NAMESPACE for
// the tests of the real kernel, which first enter a network namespace of their own,
// while the process still has one thread.
#include "platform/pm/pm.h"

#ifdef TAVNIK_TEST_NAMESPACE
#include "tests/support/netns.h"
#endif

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
#ifdef TAVNIK_TEST_NAMESPACE
    netns::EnterTestNamespace();
    if (!netns::InTestNamespace()) {
        std::printf("SKIP: %s\n", netns::TestNamespaceSkipReason().c_str());
    }
#endif
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    int result = RUN_ALL_TESTS();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return result;
}
