// Shared by the input tests: a tree whose cells have texts (as the string tree's
// will), an event log that records the input events in the order they come, and
// helpers for row positions.
#pragma once

#include "smarttree/core.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QMouseEvent>
#include <QPalette>
#include <QStringList>
#include <QTest>

namespace quellix {

class TTextTree : public TBaseVirtualTree {
public:
    explicit TTextTree(QWidget* parent = nullptr) : TBaseVirtualTree(parent)
    {
        setAttribute(Qt::WA_DontShowOnScreen);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(12);
        setFont(f);
    }
    QHash<PVirtualNode, QString> Texts;
    QString TextOf(PVirtualNode node) const { return Texts.value(node, QStringLiteral("Row")); }

    void GetTextInfo(PVirtualNode node, TColumnIndex, QFont& fnt, QRect& r, QString& text) override
    {
        fnt = font();
        r = QRect();
        text = TextOf(node);
    }
    using TBaseVirtualTree::DoStateChange;

protected:
    int GetNodeWidth(PVirtualNode node, TColumnIndex) override
    {
        return QFontMetrics(font()).horizontalAdvance(TextOf(node)) + 2 * TextMargin();
    }
};

// Names nodes "A", "B", ... for the logs; children "B1", "B2", ...
class TNodeNames {
public:
    void Add(PVirtualNode node, const QString& name) { m_names.insert(node, name); }
    QString operator()(PVirtualNode node) const { return node ? m_names.value(node, QStringLiteral("?")) : QStringLiteral("nil"); }

private:
    QHash<PVirtualNode, QString> m_names;
};

// Hooks every selection, focus and click event of the tree into one list.
inline void LogInputEvents(TBaseVirtualTree& tree, const TNodeNames& name, QStringList& log)
{
    tree.OnMouseDown = [&](TBaseVirtualTree*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        log << QStringLiteral("OnMouseDown");
    };
    tree.OnMouseUp = [&](TBaseVirtualTree*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        log << QStringLiteral("OnMouseUp");
    };
    tree.OnClick = [&](TBaseVirtualTree*) { log << QStringLiteral("OnClick"); };
    tree.OnKeyDown = [&](TBaseVirtualTree*, int&, Qt::KeyboardModifiers) { log << QStringLiteral("OnKeyDown"); };
    tree.OnKeyAction = [&](TBaseVirtualTree*, int&, Qt::KeyboardModifiers&, bool&) {
        log << QStringLiteral("OnKeyAction");
    };
    tree.OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode oldNode, PVirtualNode newNode, TColumnIndex,
                               TColumnIndex, bool&) {
        log << QStringLiteral("OnFocusChanging %1->%2").arg(name(oldNode), name(newNode));
    };
    tree.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex) {
        log << QStringLiteral("OnFocusChanged %1").arg(name(node));
    };
    tree.OnAddToSelection = [&](TBaseVirtualTree*, PVirtualNode node) {
        log << QStringLiteral("OnAddToSelection %1").arg(name(node));
    };
    tree.OnRemoveFromSelection = [&](TBaseVirtualTree*, PVirtualNode node) {
        log << QStringLiteral("OnRemoveFromSelection %1").arg(name(node));
    };
    tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode node) { log << QStringLiteral("OnChange %1").arg(name(node)); };
    tree.OnNodeClick = [&](TBaseVirtualTree*, const THitInfo& hit) {
        log << QStringLiteral("OnNodeClick %1").arg(name(hit.HitNode));
    };
}

// A mouse move over the viewport, with the buttons held (delivered directly, so it
// does not depend on where the platform's cursor is).
inline void MoveMouse(TBaseVirtualTree& tree, QPoint p, Qt::MouseButtons buttons = Qt::NoButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(tree.viewport()->mapToGlobal(p)), Qt::NoButton, buttons,
                     modifiers);
    QCoreApplication::sendEvent(tree.viewport(), &move);
}

// The middle of a top-level row in viewport coordinates (all rows of equal height).
inline QPoint RowPoint(const TBaseVirtualTree& tree, int row, int x = 150)
{
    const int h = tree.DefaultNodeHeight();
    return QPoint(x, tree.HeaderHeightShown() + tree.OffsetY() + row * h + h / 2);
}

}  // namespace quellix
