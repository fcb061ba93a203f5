// The string tree classes: their options classes, the default text and the
// per-node area the string tree keeps apart from the user data.
#include "smarttree/string_tree.h"

#include "support/qt_print.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace quellix {
namespace {

TEST(StringTree, SmartTreeUsesStringTreeOptions)
{
    TSmartStringTree tree;
    auto* options = dynamic_cast<TStringTreeOptions*>(&static_cast<TBaseVirtualTree&>(tree).TreeOptions());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->StringOptions(), TVTStringOptions(toAutoAcceptEditChange));
    EXPECT_EQ(options->PaintOptions().toInt(), 0x1AB1u);

    TSmartStringTree other;
    TStringTreeOptions wanted(nullptr);
    wanted.SetStringOptions(toShowStaticText);
    wanted.SetMiscOptions(toCheckSupport);
    other.SetTreeOptions(wanted);
    EXPECT_EQ(other.TreeOptions().StringOptions(), TVTStringOptions(toShowStaticText));
    EXPECT_EQ(other.TreeOptions().MiscOptions(), TVTMiscOptions(toCheckSupport));
}

TEST(StringTree, DefaultTextOnlyForTreesMadeWithoutAParent)
{
    TSmartStringTree loose;
    EXPECT_EQ(loose.DefaultText(), QStringLiteral("Node"));
    QWidget form;
    auto* owned = new TSmartStringTree(&form);
    EXPECT_EQ(owned->DefaultText(), QString());
}

TEST(StringTree, UserDataLiesBehindTheStringTreesOwnArea)
{
    TSmartStringTree tree;
    tree.SetNodeDataSize(sizeof(quint64));
    PVirtualNode node = tree.AddChild(nullptr);
    auto* data = tree.GetNodeData<quint64>(node);
    ASSERT_NE(data, nullptr);
    *data = ~quint64(0);
    const auto* base = reinterpret_cast<const char*>(node);
    EXPECT_GE(reinterpret_cast<const char*>(data) - base, qptrdiff(sizeof(TVirtualNode) + 8));
    EXPECT_EQ(reinterpret_cast<quintptr>(data) % 8, 0u);
    // The string tree's own 8 bytes right behind the node record start out zero.
    quint64 own = 0;
    memcpy(&own, base + sizeof(TVirtualNode), sizeof(own));
    EXPECT_EQ(own, 0u);
}

}  // namespace
}  // namespace quellix
