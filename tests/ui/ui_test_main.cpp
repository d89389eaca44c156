// main() for the user-interface tests: one QApplication and the window system for the
// whole run, as the program has them.
#include "platform/pm.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    int result = RUN_ALL_TESTS();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return result;
}
