// The main function of the test binaries.
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return ts::RunAllTestsThenEndAlone();
}
