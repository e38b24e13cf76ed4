// The install tests call the engine in-process, so the host flags that start-up would
// settle are probed here once.
#include <gtest/gtest.h>

#include "engine/host/HostEnv.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv)
{
    SetHostFlags(ProbeHost());
    ::testing::InitGoogleTest(&argc, argv);
    return ts::RunAllTestsThenEndAlone();
}
