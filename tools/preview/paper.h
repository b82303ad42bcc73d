#pragma once

#include "print/paper.h"

// The preview draws on the papers pixtone prints for: one table serves both programs.
namespace pixtone::preview {

using pixtone::DotArea;
using pixtone::kLetter;
using pixtone::kPapers;
using pixtone::Paper;
using pixtone::paperNamed;
using pixtone::paperOfPageSize;

}  // namespace pixtone::preview
