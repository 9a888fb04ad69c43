// Player processing.
#include <gtest/gtest.h>

#include "PlayerTestUtil.h"
