// The program's icon in the desktop's notification area: the portable base that the
// main form talks to, and the implementation over QSystemTrayIcon (StatusNotifierItem
// or XEmbed, as Qt finds). Where no tray exists the program goes on without its icon:
// the component reports that once and shows the icon when a tray appears later. It
// draws nothing itself; the owner hands it the finished picture.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

class QImage;

namespace quellix {

class TCustomTrayIcon : public QObject {
    Q_OBJECT
public:
    // iconSize: the size every picture is drawn at; empty takes the small-icon size of the
    // operating-system services, once.
    explicit TCustomTrayIcon(QObject* owner, QSize iconSize = QSize());

    // Whether the owner wants the icon shown (it may still wait for a tray to appear).
    bool Visible() const { return m_visible; }
    virtual void SetVisible(bool value) = 0;

    virtual QSize GetIconSize() const { return m_iconSize; }

    // The menu of the context-menu request; not owned.
    QMenu* PopupMenu() const { return m_popupMenu; }
    virtual void SetPopupMenu(QMenu* menu);

    const QIcon& Icon() const { return m_icon; }
    void SetIcon(const QIcon& icon);
    void SetIcon(const QImage& image);

    // Whether clicks on the icon reach OnClick.
    virtual bool SupportsClick() const { return false; }
    // Whether the pointer resting on the icon is reported (the hover popup can show).
    virtual bool SupportsHover() const { return false; }
    // Whether the desktop has a notification area to put the icon in.
    virtual bool IsAvailable() const { return true; }

    // Events carry their sender.
    std::function<void(TCustomTrayIcon*)> OnClick;

protected:
    virtual void IconChanged() = 0;

    bool m_visible = false;

private:
    QSize m_iconSize;
    QPointer<QMenu> m_popupMenu;
    QIcon m_icon;
};

class TTrayIcon : public TCustomTrayIcon {
    Q_OBJECT
public:
    // How often a missing tray is looked for again.
    static constexpr int kRetryIntervalMs = 5000;

    explicit TTrayIcon(QObject* owner, QSize iconSize = QSize());
    ~TTrayIcon() override;

    void SetVisible(bool value) override;
    void SetPopupMenu(QMenu* menu) override;
    bool SupportsClick() const override { return true; }
    bool IsAvailable() const override;

    // The pointer over the icon is reported only by an XEmbed tray (Qt's own window
    // in it sees it); a StatusNotifierItem host (KDE's, GNOME's) never tells.
    bool SupportsHover() const override;

    // On: the program shows its own hover popup (OnPopupOpen / OnPopupClose) and the
    // desktop shows no tooltip, where the tray reports hovering; elsewhere the
    // tooltip stays, as nothing else would show. Off: the desktop's tooltip shows
    // the application title.
    void SetOwnTooltip(bool value);

    // True while the icon is actually in a notification area.
    bool Shown() const;

    std::function<void(TCustomTrayIcon*)> OnPopupOpen;
    std::function<void(TCustomTrayIcon*)> OnPopupClose;
    // Called with false once when the icon is wanted but no tray exists, and with true
    // when a tray shows up after that; the owner logs it.
    std::function<void(bool available)> OnAvailabilityChanged;

    // What the platform reports, handled as the user's input: an activation of the
    // icon, and the pointer entering or leaving it (XEmbed trays only; a
    // StatusNotifierItem host sends no hover).
    void Activated(QSystemTrayIcon::ActivationReason reason);
    void Hovered(bool entered);
    // Looks for a tray again and shows the icon when one is there now.
    void CheckTray();

    // The Qt object underneath (its activated signal is what the platform delivers).
    QSystemTrayIcon& SystemTrayIcon() const { return *m_tray; }

protected:
    void IconChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyTooltip();

    QSystemTrayIcon* m_tray;
    QTimer m_retry;
    bool m_ownTooltip = false;
    bool m_reportedMissing = false;
    bool m_hoverFilter = false;
};

}  // namespace quellix
