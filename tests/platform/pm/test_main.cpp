// main() for the window-system tests: the window system for the whole run, as the
// program brings it up and takes it down.
#include "platform/pm/pm.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    int rc = RUN_ALL_TESTS();
    WinDestroyMsgQueue(hmq);
    if (WinTerminate(hab) != TRUE) {
        return 1;
    }
    return rc;
}
