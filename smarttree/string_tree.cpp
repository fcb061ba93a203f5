#include "smarttree/string_tree.h"

namespace quellix {

TCustomStringTreeOptions::TCustomStringTreeOptions(TBaseVirtualTree* tree)
    : TCustomVirtualTreeOptions(tree)
{
}

void TCustomStringTreeOptions::SetStringOptions(TVTStringOptions value)
{
    if (value == m_stringOptions)
        return;
    const bool staticChanged = (value ^ m_stringOptions).testFlag(toShowStaticText);
    m_stringOptions = value;
    if (staticChanged && Owner())
        Owner()->Invalidate();
}

void TCustomStringTreeOptions::Assign(const TCustomVirtualTreeOptions& source)
{
    if (const auto* strings = dynamic_cast<const TCustomStringTreeOptions*>(&source))
        SetStringOptions(strings->m_stringOptions);
    TCustomVirtualTreeOptions::Assign(source);
}

TCustomVirtualStringTree::TCustomVirtualStringTree(QWidget* parent)
    : TBaseVirtualTree(parent)
{
    // A tree made in code (no form to load it) starts with "Node".
    if (!parent)
        m_defaultText = QStringLiteral("Node");
    m_textWidthOffset = ReserveInternalData(sizeof(qint32));
    ReplaceOptions(std::make_unique<TCustomStringTreeOptions>(this));
}

void TCustomVirtualStringTree::SetDefaultText(const QString& value)
{
    if (value == m_defaultText)
        return;
    m_defaultText = value;
    Invalidate();
}

TSmartStringTree::TSmartStringTree(QWidget* parent)
    : TCustomVirtualStringTree(parent)
{
    ReplaceOptions(std::make_unique<TStringTreeOptions>(this));
}

TStringTreeOptions& TSmartStringTree::TreeOptions() const
{
    return static_cast<TStringTreeOptions&>(TBaseVirtualTree::TreeOptions());
}

void TSmartStringTree::SetTreeOptions(const TStringTreeOptions& value)
{
    TreeOptions().Assign(value);
}

}  // namespace quellix
