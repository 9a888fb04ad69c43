// The application's value names: codes 25 and 46 to 234 (225 names for 190
// codes, aliases beside their first name, in code order). Kept apart from the
// skin command layer so that tools (the vocabulary list writer) can use the
// table without the application.
#pragma once

#include "SkinVocabulary.h"

#include <span>

std::span<const tSkinWord> vellmixValueWords();
