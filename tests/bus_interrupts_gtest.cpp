// Placeholder: filled in by its group.
#include <gtest/gtest.h>
