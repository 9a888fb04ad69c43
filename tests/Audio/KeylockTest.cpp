// Keylock.
#include <gtest/gtest.h>

#include "PlayerTestUtil.h"
