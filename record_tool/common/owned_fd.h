// The record tool's name for the shared descriptor owner.
#pragma once
#include "base/owned_fd.h"

namespace qrix {
using base::owned_fd;
} // namespace qrix
