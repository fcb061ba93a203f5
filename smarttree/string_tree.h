// The string tree classes: TCustomVirtualStringTree, whose cells show texts the
// owner supplies, and TSmartStringTree, the published control every list of the
// program is built on. This layer holds their options classes and the per-node
// area the string tree reserves for the cached width of a node's main text.
#pragma once

#include "smarttree/core.h"

namespace quellix {

class TCustomStringTreeOptions : public TCustomVirtualTreeOptions {
public:
    explicit TCustomStringTreeOptions(TBaseVirtualTree* tree);

    TVTStringOptions StringOptions() const { return m_stringOptions; }
    void SetStringOptions(TVTStringOptions value);
    // Copies the string options, then the inherited sets.
    void Assign(const TCustomVirtualTreeOptions& source) override;

private:
    TVTStringOptions m_stringOptions = DefaultStringOptions;
};

class TStringTreeOptions : public TCustomStringTreeOptions {
public:
    using TCustomStringTreeOptions::TCustomStringTreeOptions;
};

class TCustomVirtualStringTree : public TBaseVirtualTree {
public:
    explicit TCustomVirtualStringTree(QWidget* parent = nullptr);

    QString DefaultText() const { return m_defaultText; }
    void SetDefaultText(const QString& value);

protected:
    // Offset of the per-node cached width of the main column's text (0 = not measured).
    quint32 TextWidthOffset() const { return m_textWidthOffset; }

private:
    quint32 m_textWidthOffset = 0;
    QString m_defaultText;
};

class TSmartStringTree : public TCustomVirtualStringTree {
public:
    explicit TSmartStringTree(QWidget* parent = nullptr);

    TStringTreeOptions& TreeOptions() const;
    void SetTreeOptions(const TStringTreeOptions& value);
};

}  // namespace quellix
