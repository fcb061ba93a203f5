// The speed test window; see speed_test_window.h.
#include "gui/speed_test_window.h"

#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "core/speed_test_auto.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/qt_colors.h"
#include "gui/controls/state_switch.h"
#include "gui/form_placement.h"
#include "gui/queued_step.h"
#include "gui/speed_test_schedule.h"
#include "smarttree/header.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QSvgRenderer>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

namespace quellix {

namespace {

// Shows the log of finished speed tests and controls the tester that the whole program shares.
// Rows come through the services object into m_items, and the tree's callbacks look them up by
// node index, so tree and vector have to be refilled together, which LoadList does. The tester
// reports through listeners, while a half-second timer refreshes the gauge and the buttons between
// reports. The tester is not owned here: the window registers when it opens, unregisters when it
// is destroyed, and checks Tester() for null before use. The enum's numbers are the tree's column
// indexes, in the order the constructor adds them.
enum TColumn : int { colTime = 0, colPing, colDownload, colUpload, colRating };
constexpr int kIconSize = 16;

// Renders the drawing once for each of three sizes, so the icon has a sharp picture for small and
// large uses. A resource that cannot be loaded gives an empty icon, and the action then simply
// shows its text.
QIcon SvgIcon(const char* name)
{
    QIcon icon;
    QSvgRenderer svg(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)));
    if (!svg.isValid())
        return icon;
    for (int size : {16, 32, 48}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p);
        // The painter has to be finished before the image is converted into a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Converts bytes per second to whole megabits, rounded to nearest: 12,500,000 gives 100, and
// 12,437,500 (99.5) gives 100 too. SpeedRating's limits therefore apply to the rounded figure.
int64_t Mbit(int64_t bytesPerSecond)
{
    return std::llround(static_cast<double>(bytesPerSecond) * 8.0 / 1000000.0);
}

// The gauge's paint box: its painting is the window's.
class TGauge : public QWidget {
public:
    TGauge(TfmSpeedTest* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The gauge only supplies the painter and its size; phase, colors and texts are the
        // window's, so PaintGauge does the work.
        Guard(lcGui, "painting the speed gauge", [&] { m_owner->PaintGauge(painter, size()); });
    }

private:
    TfmSpeedTest* m_owner;
};

}  // namespace

// --- services over the program ---------------------------------------------------------

TSpeedTestServices::~TSpeedTestServices() = default;

TAutoSpeedTest& TSpeedTestServices::Tester()
{
    return AutoSpeedTest();
}

std::vector<TSpeedTestItem> TSpeedTestServices::LoadRows()
{
    return Database().GetSpeedTests();
}

void TSpeedTestServices::ClearRows()
{
    Database().ClearSpeedTests();
}

void TSpeedTestServices::GetSchedule(bool& enabled, int32_t& minutes)
{
    enabled = Settings().EnableAutoSpeedTest;
    // The stored minutes pass through EffectiveAutoSpeedTestMinutes first, so the dialog starts
    // from the interval in effect and not from the raw setting.
    minutes = EffectiveAutoSpeedTestMinutes(Settings().AutoSpeedTestMinutes);
}

void TSpeedTestServices::SetSchedule(bool enabled, int32_t minutes)
{
    Settings().EnableAutoSpeedTest = enabled;
    Settings().AutoSpeedTestMinutes = minutes;
    Settings().Save();
}

const TSettings& TSpeedTestServices::ViewSettings()
{
    return Settings();
}

bool TSpeedTestServices::ConfirmYesNo(const QString& text)
{
    // Without the qualification the method would call itself, as its own name hides the free
    // function.
    return quellix::ConfirmYesNo(text);
}

bool TSpeedTestServices::ConfirmClear(QWidget* owner, const QString& text)
{
    // Cancel is the default button, so pressing Enter by habit does not erase the log.
    return QMessageBox::question(owner, owner->windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel)
           == QMessageBox::Ok;
}

bool TSpeedTestServices::EditSchedule(QWidget* owner, bool& enabled, int32_t& minutes)
{
    TfmSchedSpeedTest dialog(owner);
    dialog.SetValues(enabled, minutes);
    // On anything but OK the caller's two values stay unchanged, and false tells it not to store
    // them.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    enabled = dialog.Enabled();
    minutes = dialog.Minutes();
    return true;
}

void TSpeedTestServices::ShowError(QWidget* owner, const QString& text)
{
    ShowErrorMessageFor(owner, text);
}

// --- rating ----------------------------------------------------------------------------

int SpeedRating(int32_t pingMs, int64_t downBytesPerSecond, int64_t upBytesPerSecond)
{
    // One star is the starting value and stays for everything the ranges leave out: a negative
    // ping and any ping above 150 ms.
    int ping = 1;
    if (pingMs >= 0 && pingMs <= 19)
        ping = 5;
    else if (pingMs >= 20 && pingMs <= 49)
        ping = 4;
    else if (pingMs >= 50 && pingMs <= 99)
        ping = 3;
    else if (pingMs >= 100 && pingMs <= 150)
        ping = 2;
    const int64_t down = Mbit(downBytesPerSecond);
    const int downStars = down >= 100 ? 5 : down >= 50 ? 4 : down >= 20 ? 3 : down >= 5 ? 2 : 1;
    const int64_t up = Mbit(upBytesPerSecond);
    const int upStars = up >= 20 ? 5 : up >= 10 ? 4 : up >= 5 ? 3 : up >= 1 ? 2 : 1;
    // The weakest of the three decides. A ping of 15 ms (5 stars), 60 Mbit/s down (4) and 6 Mbit/s
    // up (3) rate 3 in total. With every part between 1 and 5, the result is too.
    return std::min({ping, downStars, upStars});
}

// --- information panel -------------------------------------------------------------------

TConnInfo::TConnInfo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConnInfo"));
    setFixedHeight(4 * kIconSize);
}

void TConnInfo::SetAddressText(const QString& text)
{
    m_addressText = text;
    update();
}

void TConnInfo::SetServerText(const QString& text)
{
    m_serverText = text;
    update();
}

void TConnInfo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    // The fixed height of 64 pixels less 2 at the top and bottom leaves 60, so each of the two
    // lines gets 30.
    QRect area = rect().adjusted(0, 2, 0, -2);
    const int s = 5;
    // Static, so the drawings are rendered at the first paint and then reused; a new rendering on
    // every repaint would be wasted work.
    static const QIcon icons[2] = {SvgIcon("speed_address"), SvgIcon("speed_server")};
    const QString texts[2] = {m_addressText, m_serverText};
    p.setPen(palette().color(QPalette::Text));
    for (int half = 0; half < 2; ++half) {
        const QRect part(area.left(), area.top() + half * area.height() / 2, area.width(), area.height() / 2);
        if (texts[half].isEmpty())
            continue;
        icons[half].paint(&p, QRect(part.left() + s, part.center().y() - kIconSize / 2, kIconSize, kIconSize));
        // With s at 5 this is 7 + 16 + 5 = 28: the text begins 28 pixels from the left, clear of
        // the icon, which covers 5 to 21. A line without text shows no icon either.
        const int x = static_cast<int>(s * 1.5) + kIconSize + s;
        p.drawText(part.adjusted(x, 0, -s, 0), Qt::AlignLeft | Qt::AlignVCenter, texts[half]);
    }
}

// --- the window --------------------------------------------------------------------------

TfmSpeedTest::TfmSpeedTest(std::unique_ptr<TSpeedTestServices> services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_services(services ? std::move(services) : std::make_unique<TSpeedTestServices>())
{
    setObjectName(QStringLiteral("fmSpeedTest"));
    setWindowTitle(QStringLiteral("Speed Test"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(6);

    m_lblInfo = new QLabel(QStringLiteral("This tool lets you measure the speed of your Internet connection."), this);
    m_lblInfo->setObjectName(QStringLiteral("lblSpeedMeterInfo"));
    m_lblInfo->setWordWrap(true);
    layout->addWidget(m_lblInfo);

    // Builds an action owned by the window. The captions are passed untranslated, and hint and
    // icon may be null, as for Clear Log, which lives in the list's popup menu and not on the
    // toolbar.
    auto make = [this](const char* name, const char* caption, const char* hint, const char* icon) {
        auto* action = new QAction(QString::fromLatin1(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        if (hint)
            action->setToolTip(QString::fromLatin1(hint));
        if (icon)
            action->setIcon(SvgIcon(icon));
        return action;
    };
    acStart = make("acStart", "Start", "Start", "speed_start");
    acSchedule = make("acSchedule", "Schedule", "Run speed tests automatically", "speed_schedule");
    acSave = make("acSave", "Save", "Save to file", "speed_save");
    acRefresh = make("acRefresh", "Refresh", "Refresh server and IP address", "speed_refresh");
    acClear = make("acClear", "Clear Log", nullptr, nullptr);
    connect(acStart, &QAction::triggered, this, [this] { Step("starting a speed test", [this] { acStartExecute(); }); });
    connect(acSchedule, &QAction::triggered, this,
            [this] { Step("scheduling speed tests", [this] { acScheduleExecute(); }); });
    connect(acSave, &QAction::triggered, this, [this] { Step("saving the speed tests", [this] { m_tree->SaveToFile(); }); });
    connect(acRefresh, &QAction::triggered, this,
            [this] { Step("asking for the server information", [this] { acRefreshExecute(); }); });
    connect(acClear, &QAction::triggered, this, [this] { Step("clearing the speed tests", [this] { acClearExecute(); }); });

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(24, 24));
    for (QAction* a : {acStart, acSchedule, acSave, acRefresh})
        m_toolBar->addAction(a);
    layout->addWidget(m_toolBar);

    m_gauge = new TGauge(this, this);
    m_gauge->setObjectName(QStringLiteral("pbGauge"));
    m_gauge->setFixedHeight(40);
    layout->addWidget(m_gauge);

    m_pnSpeedType = new QWidget(this);
    m_pnSpeedType->setObjectName(QStringLiteral("pnSpeedType"));
    m_pnSpeedType->setFixedHeight(35);
    auto* typeLayout = new QHBoxLayout(m_pnSpeedType);
    typeLayout->setContentsMargins(0, 0, 0, 0);
    m_speedType = new TStateSwitch(m_pnSpeedType);
    m_speedType->setObjectName(QStringLiteral("SpeedType"));
    typeLayout->addWidget(m_speedType);
    layout->addWidget(m_pnSpeedType);

    m_connInfo = new TConnInfo(this);
    layout->addWidget(m_connInfo);

    m_tree = new TCommonTree(this);
    m_tree->setObjectName(QStringLiteral("stSpeedTest"));
    const char* captions[] = {"Time", "Ping", "Download", "Upload", "Rating"};
    const int widths[] = {150, 80, 140, 140, 120};
    for (int column = 0; column < 5; ++column) {
        TVirtualTreeColumn* c = m_tree->Header().Columns().Add();
        c->SetText(QString::fromLatin1(captions[column]));
        c->SetWidth(widths[column]);
    }
    m_tree->Header().SetAutoSizeIndex(0);
    m_tree->SetTreeOptions(TCommonTreeOptions(ctoHeaderSort | ctoCopy | ctoMultiSelect | ctoHeader));
    auto* popup = new QMenu(m_tree);
    popup->setObjectName(QStringLiteral("pmRecords"));
    popup->addAction(acClear);
    m_tree->SetPopupMenu(popup);
    layout->addWidget(m_tree, 1);

    // The node index is used as the position in m_items in all of the tree's callbacks. Each one
    // checks it against the size first, because the tree may ask for a node that has no row behind
    // it.
    m_tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType type,
                               QString& text) {
        const size_t row = node->Index;
        if (row < m_items.size() && column >= 0)
            text = CellText(m_items[row], column, type);
    };
    m_tree->OnPaintText = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex, TVSTTextType) {
        // Tests finished since the window opened stand out.
        if (node->Index < m_items.size() && m_items[node->Index].Timestamp > m_openTime) {
            QFont font = canvas.font();
            font.setBold(true);
            canvas.setFont(font);
        }
    };
    m_tree->OnBeforeCellPaint = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                       TVTCellPaintMode mode, const QRect& cellRect, QRect&) {
        // The bars are drawn in the painting pass only. Each is measured against the largest value
        // of its column in the mode now selected, so the longest bar belongs to the best test.
        // Negative rates are raised to 0, since the cast to an unsigned type would turn them into
        // huge ones.
        if (mode != cpmPaint || node->Index >= m_items.size())
            return;
        const TSpeedTestItem& row = m_items[node->Index];
        const TSettings& s = m_services->ViewSettings();
        const bool average = m_speedType->ItemIndex() == stAverage;
        if (column == colDownload)
            TCommonTree::DrawCellBar(canvas, cellRect, static_cast<quint64>(std::max<int64_t>(0, ShownIn(row))),
                                     static_cast<quint64>(average ? m_maxAvgIn : m_maxMaxIn), s.RecvColor);
        else if (column == colUpload)
            TCommonTree::DrawCellBar(canvas, cellRect, static_cast<quint64>(std::max<int64_t>(0, ShownOut(row))),
                                     static_cast<quint64>(average ? m_maxAvgOut : m_maxMaxOut), s.SendColor);
    };
    m_tree->OnAfterCellPaint = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex column,
                                      const QRect& cellRect) {
        if (column != colRating || node->Index >= m_items.size())
            return;
        const TSpeedTestItem& row = m_items[node->Index];
        // A row without a ping shows no stars.
        if (row.Ping > 0)
            PaintStars(canvas, cellRect, SpeedRating(row.Ping, ShownIn(row), ShownOut(row)));
    };
    m_tree->OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex column,
                                    int& result) {
        // Sorting by a rate or by rating uses the values now shown, so the same rows can sort
        // differently for average and maximum speed. Rows outside m_items leave the result as the
        // tree passed it.
        if (a->Index >= m_items.size() || b->Index >= m_items.size())
            return;
        const TSpeedTestItem& x = m_items[a->Index];
        const TSpeedTestItem& y = m_items[b->Index];
        auto cmp = [](auto u, auto v) { return u < v ? -1 : u > v ? 1 : 0; };
        switch (column) {
        case colTime: result = cmp(x.Timestamp, y.Timestamp); break;
        case colPing: result = cmp(x.Ping, y.Ping); break;
        case colDownload: result = cmp(ShownIn(x), ShownIn(y)); break;
        case colUpload: result = cmp(ShownOut(x), ShownOut(y)); break;
        case colRating:
            result = cmp(SpeedRating(x.Ping, ShownIn(x), ShownOut(x)), SpeedRating(y.Ping, ShownIn(y), ShownOut(y)));
            break;
        default: result = 0;
        }
    };

    m_speedType->SetItems({Lang().Translate(QStringLiteral("Average Speed")),
                           Lang().Translate(QStringLiteral("Maximum Speed"))});
    m_speedType->SetItemIndex(stMaximum);
    // Repainting is enough after a switch: LoadList has already worked out the maxima for both
    // modes, and the cells pick their value when drawn.
    m_speedType->OnClick = [this](TStateSwitch*) { m_tree->Invalidate(); };
    // Before the first test the list says what will appear in it.
    m_tree->SetEmptyListMessage(Tr("No speed tests yet"));
    // The rates are written in the display unit when painted: a change in the
    // settings window shows at once.
    connect(&Settings().Changes(), &TSettingsSignal::Changed, this, [this](TSettingsScope scope) {
        if (scope == TSettingsScope::Everything)
            m_tree->Invalidate();
    });

    m_openTime = Now();
    m_star = std::make_unique<QSvgRenderer>(QStringLiteral(":/images/star.svg"));
    // Only the places of the two columns are exchanged. Their indexes stay, so the callbacks that
    // test for colDownload and colUpload need not know about it.
    if (m_services->ViewSettings().DisplayOrder == 1) {
        m_tree->Header().Columns()[colDownload]->SetPosition(colUpload);
        m_tree->Header().Columns()[colUpload]->SetPosition(colDownload);
    }

    // Not everything the buttons and the gauge depend on arrives through a listener: the phase,
    // its elapsed seconds and the current rate are read from the tester. Polling twice a second
    // keeps them fresh, and also moves the dots shown during the ping.
    m_tmState.setInterval(500);
    connect(&m_tmState, &QTimer::timeout, this, [this] {
        ++m_dotCounter;
        m_gauge->update();
        UpdateActions();
    });
    m_tmState.start();

    // Not a dialog, but a tool window the user dismisses as one; a shortcut, so that
    // Escape works wherever the focus is (the results list keeps its keys to itself).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    resize(750, 650);
    setMinimumSize(400, 400);
    CenterOnScreen(this);

    Step("loading the speed tests", [this] { LoadList(); });
    // Listeners only tell of what happens from now on, so StateUpdate follows to show what is
    // already true, such as a scheduled test that was running before the window opened. A separate
    // step from loading the list, so that each is reported under its own name.
    Step("starting the speed test", [this] {
        m_tester = &m_services->Tester();
        m_testerLife = m_tester->Lifetime();
        RegisterListeners();
        StateUpdate();
    });
    UpdateActions();
}

// The timer and the listeners go first because their handlers use this window's members and must
// not run once it is being taken apart.
TfmSpeedTest::~TfmSpeedTest()
{
    m_tmState.stop();
    RemoveListeners();
    // The nodes must not ask for rows that are gone.
    m_tree->OnGetText = nullptr;
    m_tree->Clear();
}

// Common route for the window's actions and loading steps: the name describes what was being done,
// and an error text handed back is shown with this window as its owner.
void TfmSpeedTest::Step(const char* name, const std::function<void()>& body)
{
    TSpeedTestServices* services = m_services.get();
    QueuedStep(*this, name, body, [this, services](const QString& text) { services->ShowError(this, text); });
}

// Each handler captures this window, so each id has to be kept for RemoveListeners, which expects
// the same order: finish, start, server error, server information.
void TfmSpeedTest::RegisterListeners()
{
    if (!m_tester)
        return;
    m_listenerIds[0] = m_tester->FinishListeners.Add([this] { Finished(); });
    m_listenerIds[1] = m_tester->StartListeners.Add([this] {
        m_dotCounter = 0;
        RunningState();
    });
    m_listenerIds[2] = m_tester->ServerErrorListeners.Add([this] {
        // A failed request puts the tester's error where the address would be and empties the
        // server line, so no details of an earlier answer remain beside it.
        m_infoFailed = true;
        m_connInfo->SetAddressText(m_tester->LastError());
        m_connInfo->SetServerText(QString());
        UpdateActions();
    });
    m_listenerIds[3] = m_tester->ServerInfoListeners.Add([this] {
        FillInfo();
        UpdateActions();
    });
}

void TfmSpeedTest::RemoveListeners()
{
    // Asks Tester() and not the bare pointer, since the tester may be gone by the time the window
    // closes; its listener lists are then not touched.
    if (!Tester())
        return;
    m_tester->FinishListeners.Remove(m_listenerIds[0]);
    m_tester->StartListeners.Remove(m_listenerIds[1]);
    m_tester->ServerErrorListeners.Remove(m_listenerIds[2]);
    m_tester->ServerInfoListeners.Remove(m_listenerIds[3]);
}

// Brings the panel and the Start button in line with the tester as it is now. There are three
// cases for the panel: the information has arrived, the worker has died and its error is shown, or
// the answer is still pending and dots stand in for it. Whether a test is running is a separate
// question, decided afterwards.
void TfmSpeedTest::StateUpdate()
{
    if (!Tester())
        return;
    if (m_tester->ServerInfoReady())
        FillInfo();
    else if (m_tester->WorkerDead()) {
        m_infoFailed = true;
        m_connInfo->SetAddressText(m_tester->LastError());
    } else {
        m_connInfo->SetAddressText(QStringLiteral("..."));
        m_connInfo->SetServerText(QStringLiteral("..."));
    }
    if (m_tester->Running())
        RunningState();
    else
        ReadyState();
}

void TfmSpeedTest::ReadyState()
{
    // Remembered for TranslateOwnTexts, which has to write the button's caption again in a new
    // language. What a click does is decided by the tester's own state, in acStartExecute.
    m_running = false;
    const QString text = Lang().Translate(QStringLiteral("Start"));
    acStart->setText(text);
    acStart->setToolTip(text);
    acStart->setIcon(SvgIcon("speed_start"));
    m_gauge->update();
}

void TfmSpeedTest::RunningState()
{
    m_running = true;
    const QString text = Lang().Translate(QStringLiteral("Stop"));
    acStart->setText(text);
    acStart->setToolTip(text);
    acStart->setIcon(SvgIcon("speed_stop"));
    m_gauge->update();
}

void TfmSpeedTest::FillInfo()
{
    if (!Tester())
        return;
    // A successful answer clears an earlier failure. Provider and country are optional and are
    // added after a space only when they are present.
    m_infoFailed = false;
    const TSpeedServerInfo& info = m_tester->Info();
    QString address = Lang().Translate(QStringLiteral("Your IP address")) + QStringLiteral(": ") + info.ClientIP;
    if (!info.ClientISP.isEmpty())
        address += QLatin1Char(' ') + info.ClientISP;
    QString server = Lang().Translate(QStringLiteral("Nearest test server")) + QStringLiteral(": ")
                     + info.ServerLocation();
    if (!info.ServerCountry.isEmpty())
        server += QLatin1Char(' ') + info.ServerCountry;
    m_connInfo->SetAddressText(address);
    m_connInfo->SetServerText(server);
}

void TfmSpeedTest::Finished()
{
    // The list is reloaded first so that the new result is in m_items before the buttons are
    // updated from it.
    Step("listing the speed tests", [this] { LoadList(); });
    ReadyState();
    UpdateActions();
    // A run that was neither stored nor cancelled by the user counts as failed. The question is
    // tied to this window, so it is dropped if the window is destroyed before the event loop gets
    // to it. A yes goes through acStart, the same path as a click.
    if (Tester() && !m_tester->LastRunStored() && !m_tester->UserCancelled()) {
        // Asked from the event loop: a box must not run inside the test's handler.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_services->ConfirmYesNo(Lang().Translate(QStringLiteral("The last speed test failed. Try again?"))))
                    acStart->trigger();
            },
            Qt::QueuedConnection);
    }
}

// Derives the buttons from the current state, so it can be called at any time and as often as
// needed. Start needs server information, but stays enabled during a run because it then means
// Stop. Refresh needs an idle tester, since it replaces the worker. Without a tester both are off,
// while clearing and saving depend on the list alone.
void TfmSpeedTest::UpdateActions()
{
    TAutoSpeedTest* tester = Tester();
    acStart->setEnabled(tester && (tester->ServerInfoReady() || tester->Running()));
    acRefresh->setEnabled(tester && tester->Phase() == spIdle && !tester->Running());
    acClear->setEnabled(!m_items.empty());
    acSave->setEnabled(m_tree->RootNodeCount() > 0);
}

void TfmSpeedTest::acStartExecute()
{
    if (!Tester())
        return;
    // One action serves both purposes, and the tester is asked at the moment of the click because
    // a scheduled test may have begun or ended since the caption was set.
    if (m_tester->Running())
        m_tester->Cancel();
    else
        m_tester->Start();
    UpdateActions();
}

void TfmSpeedTest::acRefreshExecute()
{
    // Checked again although UpdateActions disables the action during a run: the button's state
    // can be up to half a second old.
    if (!Tester() || m_tester->Running())
        return;
    m_connInfo->SetAddressText(QStringLiteral("..."));
    m_connInfo->SetServerText(QStringLiteral("..."));
    // The listeners stay registered: they belong to the program's test, not its worker.
    m_tester->Recreate();
    StateUpdate();
    UpdateActions();
}

void TfmSpeedTest::acClearExecute()
{
    if (m_items.empty())
        return;
    if (!m_services->ConfirmClear(this, Lang().Translate(QStringLiteral("Clear all records?"))))
        return;
    m_services->ClearRows();
    // Reloading instead of just emptying the list also resets the bar maxima and disables Clear
    // Log and Save.
    LoadList();
}

void TfmSpeedTest::acScheduleExecute()
{
    bool enabled = false;
    int32_t minutes = 0;
    m_services->GetSchedule(enabled, minutes);
    // The setting is written only after OK; a cancelled dialog leaves the stored schedule alone.
    if (m_services->EditSchedule(this, enabled, minutes))
        m_services->SetSchedule(enabled, minutes);
}

// The tree is emptied before m_items is replaced, because its nodes refer to rows by index and
// would otherwise point into the new data. The node count is set last, when rows and maxima are
// ready for painting. The maxima start at 0, so they never become negative and can be cast to
// unsigned; with no rows they stay 0.
void TfmSpeedTest::LoadList()
{
    m_tree->Clear();
    m_items = m_services->LoadRows();
    m_maxAvgIn = m_maxAvgOut = m_maxMaxIn = m_maxMaxOut = 0;
    for (const TSpeedTestItem& row : m_items) {
        m_maxAvgIn = std::max(m_maxAvgIn, row.AvgIn);
        m_maxAvgOut = std::max(m_maxAvgOut, row.AvgOut);
        m_maxMaxIn = std::max(m_maxMaxIn, row.MaxIn);
        m_maxMaxOut = std::max(m_maxMaxOut, row.MaxOut);
    }
    m_tree->SetRootNodeCount(static_cast<quint32>(m_items.size()));
    UpdateActions();
}

// The single place where the switch above the list chooses between average and maximum for
// downloads. Bars, texts, sorting and stars all read it, so they agree with one another; ShownOut
// does the same for uploads.
int64_t TfmSpeedTest::ShownIn(const TSpeedTestItem& row) const
{
    switch (m_speedType->ItemIndex()) {
    case stAverage: return row.AvgIn;
    case stMaximum: return row.MaxIn;
    default: return 0;
    }
}

int64_t TfmSpeedTest::ShownOut(const TSpeedTestItem& row) const
{
    switch (m_speedType->ItemIndex()) {
    case stAverage: return row.AvgOut;
    case stMaximum: return row.MaxOut;
    default: return 0;
    }
}

// Serves the screen and both kinds of export. Raw export gives plain values without units or
// translation, such as "2024-05-01 14:30" for a time; the other types give formatted text. A ping
// of 0 or less is blank in the formatted text but written as a number in the raw one.
QString TfmSpeedTest::CellText(const TSpeedTestItem& row, int column, TVSTTextType type) const
{
    const bool raw = type == ttExportRaw;
    const int rating = SpeedRating(row.Ping, ShownIn(row), ShownOut(row));
    auto rate = [&](int64_t value) {
        if (!raw)
            return Formatter().FormatRate(static_cast<uint64_t>(std::max<int64_t>(0, value)));
        // Raw rates follow the display unit without naming it: 1,250,000 bytes per second are
        // written as "1250000" for unit 0 and as "10000000" for unit 1. Any other unit gives an
        // empty cell.
        switch (m_services->ViewSettings().DisplayUnit) {
        case 0: return QString::number(value);
        case 1: return QString::number(value * 8);
        default: return QString();
        }
    };
    switch (column) {
    case colTime:
        if (raw)
            return ToQDateTime(row.Timestamp).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        return Formatter().FormatDayTime(row.Timestamp, type == ttNormal);
    case colPing:
        if (raw)
            return QString::number(row.Ping);
        return row.Ping > 0 ? QString::number(row.Ping) + QLatin1Char(' ') + Lang().Translate(QStringLiteral("ms"))
                            : QString();
    case colDownload: return rate(ShownIn(row));
    case colUpload: return rate(ShownOut(row));
    case colRating:
        if (raw)
            return QString::number(rating);
        // An export has no painting, so a rating of 3 becomes three star characters. On screen the
        // cell's text stays empty because OnAfterCellPaint draws the stars there.
        if (type == ttExportDisplay)
            return QString(rating, QChar(0x2605));
        return QString();
    default: return QString();
    }
}

void TfmSpeedTest::PaintStars(QPainter& painter, const QRect& cell, int stars)
{
    const QRect box = cell.adjusted(3, 3, -3, -3);
    if (box.width() <= 0 || box.height() <= 0 || !m_star || !m_star->isValid())
        return;
    // The stars are rendered at the device's real resolution and then drawn into the logical box,
    // which keeps them sharp on scaled screens. Without a device, or with a ratio below 1, the
    // scale is 1.
    const qreal scale = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    QImage image(QSize(static_cast<int>(std::ceil(box.width() * scale)), static_cast<int>(std::ceil(box.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The width of one star, limited by a fifth of the image so that five always fit. A box of
        // 114 by 14 at scale 1 gives min(22, 17) = 17, so three stars take up 51 pixels from the
        // left.
        const int w = std::min(image.width() / 5, image.height() + static_cast<int>(3 * scale));
        for (int i = 0; i < stars; ++i)
            m_star->render(&p, QRectF(i * w, 0, w, image.height()));
    }
    painter.drawImage(QRectF(box), image);
}

// Draws the frame in every phase, and inside it the ping text with its moving dots, or the current
// rate followed by a bar that grows with time. An idle tester, or none, leaves just the empty
// frame.
void TfmSpeedTest::PaintGauge(QPainter& painter, const QSize& size)
{
    const TSettings& s = m_services->ViewSettings();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    const int m = 10;
    // The half pixel puts the one-pixel outline on pixel centers, so its straight edges stay crisp
    // with antialiasing.
    QRectF whole(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    painter.setPen(ToQColor(s.TextColor));
    painter.setBrush(ToQColor(s.BackColor));
    painter.drawRoundedRect(whole, m, m);
    // Holds what the current painting wrote. It is cleared before the early returns, so an idle
    // gauge does not keep the texts of the last test.
    m_gaugeTexts.clear();
    if (!Tester())
        return;
    const uint8_t phase = m_tester->Phase();
    QRect area(m, 0, size.width() - 2 * m, size.height());
    if (phase == spPing) {
        painter.setPen(ToQColor(s.TextColor));
        m_gaugeTexts << DrawTextLeftCentred(painter, area,
                                            QStringLiteral("\u231B ") + Lang().Translate(QStringLiteral("Ping"))
                                                + QString(m_dotCounter % 4, QLatin1Char('.')));
        return;
    }
    if (phase != spUpload && phase != spDownload)
        return;
    const bool up = phase == spUpload;
    const QColor color = ToQColor(up ? s.SendColor : s.RecvColor);
    const QString text = Formatter().FormatRate(static_cast<uint64_t>(std::max<int64_t>(0, m_tester->CurrentRate())),
                                                up ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"));
    painter.setPen(color);
    m_gaugeTexts << DrawTextLeftCentred(painter, area, text);
    const QRect bound = m_gaugeTexts.back().Rect;
    // Rounds the bar's start up to steps of 20 pixels, so it does not twitch whenever the rate's
    // text changes width. With area.left() at 10, a text ending at 95 gives (85 / 20 + 1) * 20 +
    // 10 + 10 = 120, and one ending at 105 gives 120 as well; at 110 the bar moves to 140. If no
    // room is left, the bar is omitted.
    int left = ((bound.right() - area.left()) / (2 * m) + 1) * 2 * m + area.left() + m;
    if (left >= area.right())
        return;
    const int cut = static_cast<int>(std::lround(area.height() / 2.5));
    QRect bar(left, area.top() + cut, area.right() - left, area.height() - 2 * cut);
    // The bar fills in about 30 seconds: 600 pixels give 20 per second, so 12 seconds draw 240. It
    // shows elapsed time, not data transferred, and stops at full width when the phase lasts
    // longer.
    const int perSecond = static_cast<int>(std::lround(bar.width() / 30.0));
    const int length = static_cast<int>(std::min<int64_t>(bar.width(), perSecond * m_tester->PhaseSeconds()));
    if (length <= 0)
        return;
    painter.setPen(color);
    painter.setBrush(color);
    painter.drawRoundedRect(QRect(bar.left(), bar.top(), length, bar.height()), 5, 5);
}

// Rewrites the texts put together in code. The selected speed type is read before the items are
// replaced and set again afterwards, so changing the language does not change what the list shows.
// While server information is pending the panel holds only dots, which need no translation.
void TfmSpeedTest::TranslateOwnTexts()
{
    const int index = m_speedType->ItemIndex();
    m_speedType->SetItems({Lang().Translate(QStringLiteral("Average Speed")),
                           Lang().Translate(QStringLiteral("Maximum Speed"))});
    m_speedType->SetItemIndex(index);
    if (m_running)
        RunningState();
    else
        ReadyState();
    if (Tester() && m_tester->ServerInfoReady())
        FillInfo();
    else if (Tester() && m_tester->WorkerDead())
        m_connInfo->SetAddressText(m_tester->LastError());  // why it cannot test, in the new language
    m_tree->SetEmptyListMessage(Tr("No speed tests yet"));
    m_tree->Invalidate();
}

void TfmSpeedTest::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Other change events need nothing beyond the base class, which has already handled them at
    // this point.
    if (event->type() == QEvent::LanguageChange)
        Guard(lcGui, "translating the speed test window", [this] { TranslateOwnTexts(); });
}

}  // namespace quellix
