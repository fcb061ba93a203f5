// The painted-text record and its drawing functions live in smarttree/drawn_text.h;
// this header only forwards there for the includes that still name it.
#pragma once

#include "smarttree/drawn_text.h"
