// PlayerValue: a number or flag of the player that one thread writes and
// others read (parameters, transport fields): the signal blocks' relaxed
// atomic value.
#pragma once

#include "SignalMath.h"

template <typename T>
using PlayerValue = Relaxed<T>;
