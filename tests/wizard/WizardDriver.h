// The wizard's driver now lives with the rest of the tests' support; this name stays
// for the branches that still include it here.
#pragma once
#include "tests/support/WizardDriver.h"
