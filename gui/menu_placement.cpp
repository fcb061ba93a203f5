// Menus at the pointer within the whole screen; see menu_placement.h.
#include "gui/menu_placement.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <optional>

namespace quellix {

namespace {

// The property of a menu placed here, which the program's style reads.
constexpr char kWholeScreenMenu[] = "qxWholeScreenMenu";

// On one axis: at the preferred side of at, else the other where that one has no room,
// then within low .. high (an extent larger than that keeps its start in).
int PlaceOnAxis(int after, int before, int extent, int low, int high, bool preferBefore)
{
    int v = preferBefore ? before : after;
    if (preferBefore && v < low)
        v = after;
    else if (!preferBefore && v + extent > high + 1)
        v = before;
    return std::max(low, std::min(v, high + 1 - extent));
}

// The visible menu that shows menu as a submenu of one of its entries, or none.
QMenu* ParentMenu(const QMenu& menu)
{
    QAction* entry = menu.menuAction();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* parent = qobject_cast<QMenu*>(window);
        if (parent && parent != &menu && parent->isVisible() && parent->actions().contains(entry))
            return parent;
    }
    return nullptr;
}

class TMenuPlacer : public QObject {
public:
    explicit TMenuPlacer(QMenu& menu) : QObject(&menu), m_menu(&menu), m_watched(&menu)
    {
        setObjectName(QStringLiteral("qxMenuPlacer"));
        menu.setProperty(kWholeScreenMenu, true);
        menu.installEventFilter(this);
    }

    std::optional<QPoint> Anchor;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Shown: Qt has set the place and size, and the window is not mapped yet; the
        // move goes out with the showing.
        if (watched == m_watched && event->type() == QEvent::Show)
            Place();
        return false;
    }

private:
    void Place()
    {
        QMenu& menu = *m_menu;
        // Submenus are placed too, whenever they are made (a menu that gives its
        // submenus back when hidden makes them anew).
        for (QAction* action : menu.actions())
            if (QMenu* sub = action->menu())
                KeepMenuWithinScreen(*sub);
        const QSize size = menu.size().isEmpty() ? menu.sizeHint() : menu.size();
        QPoint place;
        if (const QMenu* parent = ParentMenu(menu)) {
            const QScreen* screen = parent->screen();
            if (!screen)
                return;
            QRect item = parent->actionGeometry(menu.menuAction());
            item.moveTopLeft(parent->mapToGlobal(item.topLeft()));
            // The submenu's first entry level with the item.
            for (QAction* action : menu.actions())
                if (action->isVisible() && !action->isSeparator()) {
                    item.translate(0, -menu.actionGeometry(action).top());
                    break;
                }
            // On the side the chain goes: a parent that opened leftwards of its own
            // parent (at the screen's right edge) has its submenus open leftwards
            // too, beside it rather than over the menu it came from.
            bool leftwards = menu.isRightToLeft();
            if (const QMenu* grandParent = ParentMenu(*parent))
                leftwards = parent->geometry().center().x() < grandParent->geometry().center().x();
            place = SubmenuPlace(item, parent->geometry(), size, screen->geometry(), leftwards);
        } else {
            const QPoint at = Anchor.value_or(QCursor::pos());
            Anchor.reset();
            const QScreen* screen = QGuiApplication::screenAt(at);
            if (!screen)
                screen = menu.screen();
            if (!screen)
                return;
            place = MenuPlace(at, size, screen->geometry(), menu.isRightToLeft());
        }
        if (menu.pos() != place)
            menu.move(place);
    }

    // The placer is the menu's child and goes with it. Compared as an object only:
    // the menu's last events reach the filter while it is taken down.
    QMenu* m_menu;
    const QObject* m_watched;
};

TMenuPlacer* PlacerOf(QMenu& menu)
{
    return menu.findChild<TMenuPlacer*>(QStringLiteral("qxMenuPlacer"), Qt::FindDirectChildrenOnly);
}

}  // namespace

QPoint MenuPlace(const QPoint& pointer, const QSize& size, const QRect& screen, bool rightToLeft)
{
    return QPoint(PlaceOnAxis(pointer.x(), pointer.x() - size.width(), size.width(), screen.left(), screen.right(),
                              rightToLeft),
                  PlaceOnAxis(pointer.y(), pointer.y() - size.height(), size.height(), screen.top(), screen.bottom(),
                              false));
}

QPoint SubmenuPlace(const QRect& item, const QRect& parent, const QSize& size, const QRect& screen,
                    bool leftwards)
{
    const int x = PlaceOnAxis(parent.right() + 1, parent.left() - size.width(), size.width(), screen.left(),
                              screen.right(), leftwards);
    // Downwards from the item, moved up as far as the screen's end asks.
    const int y = std::max(screen.top(), std::min(item.top(), screen.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

void KeepMenuWithinScreen(QMenu& menu)
{
    if (!PlacerOf(menu))
        new TMenuPlacer(menu);
}

void PopupMenuAt(QMenu& menu, const QPoint& at)
{
    KeepMenuWithinScreen(menu);
    TMenuPlacer* placer = PlacerOf(menu);
    placer->Anchor = at;
    menu.popup(at);
    placer->Anchor.reset();
}

bool WholeScreenMenuFrame(const QWidget* widget, int& frame)
{
    if (!widget || !widget->property(kWholeScreenMenu).toBool())
        return false;
    const QScreen* screen = widget->screen();
    if (!screen)
        return false;
    const int cut = screen->geometry().height() - screen->availableGeometry().height();
    frame = -((std::max(cut, 0) + 1) / 2);
    return true;
}

}  // namespace quellix
