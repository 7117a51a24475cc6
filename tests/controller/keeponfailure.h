#pragma once
// A failing test keeps its peers' files for the reader.

#include "tests/controller/peerharness.h"

#include <gtest/gtest.h>

struct KeepOnFailure {
    peerharness::WorkDir& dir;
    ~KeepOnFailure()
    {
        if (::testing::Test::HasFailure())
            dir.keep();
    }
};
