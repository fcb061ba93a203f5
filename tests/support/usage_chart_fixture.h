// The set-up the usage chart tests share: English texts, US number formats and the
// chart colours of chart_paint.h; settings, formatter and locale restored after.
#pragma once

#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "support/chart_paint.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace quellix::test {

struct TUsageChartFixture : ::testing::Test {
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Lang().SetLanguage("English");
        UseChartColors();
    }
    void TearDown() override
    {
        FreeSettings();
        FreeFormatter();
        QLocale::setDefault(QLocale::system());
    }
};

}  // namespace quellix::test
