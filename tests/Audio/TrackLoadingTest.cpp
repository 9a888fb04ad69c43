// Track loading: the loading step, the shared thread and inline loading.
#include <gtest/gtest.h>

#include "PlayerTestUtil.h"
