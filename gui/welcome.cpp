// The first-run window; see welcome.h.
#include "gui/welcome.h"

#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/svg_paint_box.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quellix {

// Builds the first-run window and runs it from the first show to the close. The constructor lays
// out the widgets and preselects a language without applying it; showing the window applies it,
// and each later pick in the list goes through the same cmbLangChange. The Continue button, Enter
// and the title bar's close button all end in closeEvent, which passes the window to OnClose. The
// owner therefore sets OnTranslate before showing the window and OnClose before it closes, and
// reads the choices inside that handler.
TfmWelcome::TfmWelcome(bool applicationsAvailable, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), lblLang(new QLabel(this)),
      cmbLang(new QComboBox(this)), rgMode(new QGroupBox(this)), rbModeAdapters(new QRadioButton(rgMode)),
      rbModeApplications(new QRadioButton(rgMode)), lblFinish(new QLabel(this)),
      pbTray(new TSvgPaintBox(QStringLiteral("WELCOME_WINDOWS"), taLeftJustify, tlBottom, this)),
      btFinish(new QPushButton(this))
{
    setObjectName(QStringLiteral("fmWelcome"));
    // The window deletes itself once a close is accepted, so it must be created with new, and no
    // pointer to it may be kept past OnClose.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quellix"));
    lblLang->setObjectName(QStringLiteral("lblLang"));
    lblLang->setText(QStringLiteral("Language"));
    cmbLang->setObjectName(QStringLiteral("cmbLang"));
    // Language names are shown as the table names them, in every language.
    cmbLang->setProperty(kNoTranslate, true);
    rgMode->setObjectName(QStringLiteral("rgMode"));
    rgMode->setTitle(QStringLiteral("Mode"));
    rbModeAdapters->setText(QStringLiteral("Monitor a network adapter on this computer or a remote router."));
    rbModeApplications->setText(
        QStringLiteral("Monitor application Internet usage while excluding local network traffic."));
    // The adapter mode starts checked and is never disabled, so ModeIndex() gives 0 unless the
    // user picks the other one.
    rbModeAdapters->setChecked(true);
    rbModeApplications->setEnabled(applicationsAvailable);
    lblFinish->setObjectName(QStringLiteral("lblFinish"));
    lblFinish->setText(QStringLiteral("Once you close this window, Quellix will start and will be available through "
                                      "the icon in the notification area."));
    lblFinish->setWordWrap(true);
    pbTray->setObjectName(QStringLiteral("pbTray"));
    btFinish->setObjectName(QStringLiteral("btFinish"));
    btFinish->setText(QStringLiteral("Continue"));
    btFinish->setMinimumSize(94, 31);
    btFinish->setDefault(true);

    auto* modeLayout = new QVBoxLayout(rgMode);
    modeLayout->addWidget(rbModeAdapters);
    modeLayout->addWidget(rbModeApplications);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(pbTray, 1);
    bottom->addWidget(btFinish, 0, Qt::AlignRight | Qt::AlignBottom);

    // The contents scroll inside the window, so that on a screen smaller than the
    // window's 740 x 420 the window itself can shrink to the screen.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pnContent"));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sbContent"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The contents follow the width of the view, which lets lblFinish wrap its text to the window.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(lblLang);
    layout->addWidget(cmbLang);
    layout->addSpacing(8);
    layout->addWidget(rgMode);
    layout->addSpacing(8);
    layout->addWidget(lblFinish);
    // The stretch gives spare height to this row, which keeps the button in the bottom right
    // corner.
    layout->addLayout(bottom, 1);
    scroll->setWidget(content);
    resize(740, 420);
    FitOnScreen(this);

    QStringList names;
    Lang().GetLanguageNames(names);
    cmbLang->addItems(names);
    int index = cmbLang->findText(Lang().GetDefaultLanguage());
    // findText gives -1 for a missing name. Without the default language English is taken, and
    // without English too max(0, -1) selects the first entry.
    if (index < 0)
        index = std::max(0, cmbLang->findText(QStringLiteral("English")));
    cmbLang->setCurrentIndex(index);
    // Connected only after the list is filled and preselected, as both change the index and would
    // switch the language before OnTranslate can be set.
    connect(cmbLang, &QComboBox::currentIndexChanged, this, &TfmWelcome::cmbLangChange);
    connect(btFinish, &QPushButton::clicked, this, &QWidget::close);
}

void TfmWelcome::cmbLangChange()
{
    SetTranslationMark(this, 1);
    // The language must change before OnTranslate runs, so that the handler finds the new one in
    // place.
    Lang().SetLanguage(cmbLang->currentText());
    if (OnTranslate)
        OnTranslate(this);
}

void TfmWelcome::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    cmbLangChange();
}

// Keypad Enter carries KeypadModifier, so that flag is masked out; Enter with Ctrl, Shift or Alt
// goes to the base class.
void TfmWelcome::keyPressEvent(QKeyEvent* event)
{
    // A window, not a dialog: its default button is pressed here. The language list
    // and the radio buttons pass Enter on.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        btFinish->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfmWelcome::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (!OnClose)
        return;
    // The handler is moved to a local and the member cleared before the call, so a second close
    // event finds OnClose empty and the choices are handed over only once.
    auto handler = std::move(OnClose);
    OnClose = nullptr;
    Guard(lcGui, "the welcome window's close handler", [&] { handler(this); });
}

}  // namespace quellix
