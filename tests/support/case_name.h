// Names the instances of a table-driven test after their cases: a functor for
// INSTANTIATE_TEST_SUITE_P that takes the case's Name and turns every character
// GoogleTest does not allow in a test name into an underscore.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quellix::test {

struct TCaseName {
    template <class TCase>
    std::string operator()(const ::testing::TestParamInfo<TCase>& info) const
    {
        std::string name = info.param.Name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};

}  // namespace quellix::test
