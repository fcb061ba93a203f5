// The settings window's "Graph Colours" page: the colour scheme and the four colours
// it fills, the gradient, the background image, the transparent taskbar background
// and the line spacing, with a preview; see settings_pages.h.
#include "gui/settings_pages.h"

#include "core/colors.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/histogram.h"
#include "gui/form_translation.h"
#include "gui/queued_step.h"
#include "gui/settings_page_controls.h"
#include "gui/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

namespace quellix {

// Shows the stored look in its controls, hands edits back through Store, and reports them while
// they happen so that a preview can follow. Load copies a TSettings into the controls and Store
// copies them out again. Edits of single controls emit GraphChanged, while choosing a scheme sets
// five colour buttons together and then emits PreviewsStale. FillComposedTexts caches the reason
// why transparency is unavailable and EnableDisable acts on that cached text, so EnableDisable has
// to run after it for a new reason to take effect.
TSettingsColoursPage::TSettingsColoursPage(TSettingsWindowServices& services, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("tsGraphColours"));
    QWidget* page = this;
    auto* layout = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    auto* gbGraphColors = new QGroupBox(QStringLiteral("Colours"), page);
    gbGraphColors->setObjectName(QStringLiteral("gbGraphColors"));
    auto* colours = new QGridLayout(gbGraphColors);
    cmbColorScheme = new QComboBox(gbGraphColors);
    cmbColorScheme->setObjectName(QStringLiteral("cmbColorScheme"));
    cmbColorScheme->setProperty(kNoTranslate, true);  // scheme names are the settings' values
    colours->addWidget(Label(gbGraphColors, "lbColorScheme", "Colour scheme"), 0, 0);
    colours->addWidget(cmbColorScheme, 0, 1);
    // Borrows gbGraphColors by reference, which works because the lambda is called only while the
    // constructor runs. The handlers connected below outlive it and capture by value.
    auto colourButton = [&](const char* name, const char* caption) {
        auto* button = new TColorButton(QString::fromUtf8(caption), gbGraphColors);
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    cbColorBack = colourButton("cbColorBack", "Background");
    cbColorRecv = colourButton("cbColorRecv", "Data in");
    cbColorSend = colourButton("cbColorSend", "Data out");
    cbColorText = colourButton("cbColorText", "Text");
    colours->addWidget(cbColorBack, 1, 0);
    colours->addWidget(cbColorRecv, 1, 1);
    colours->addWidget(cbColorSend, 2, 0);
    colours->addWidget(cbColorText, 2, 1);
    cbEnableGradient = Check(gbGraphColors, "cbEnableGradient", "Gradient background");
    cbColorGrad = colourButton("cbColorGrad", "Background");
    colours->addWidget(cbEnableGradient, 3, 0);
    colours->addWidget(cbColorGrad, 3, 1);
    left->addWidget(gbGraphColors);

    auto* gbExtraStuff = new QGroupBox(QStringLiteral("Extras"), page);
    gbExtraStuff->setObjectName(QStringLiteral("gbExtraStuff"));
    auto* extras = new QVBoxLayout(gbExtraStuff);
    cbEnableBackImage = Check(gbExtraStuff, "cbEnableBackImage", "Background image");
    feBackImage = new TFileEdit(gbExtraStuff);
    feBackImage->setObjectName(QStringLiteral("feBackImage"));
    cbTransparent = Check(gbExtraStuff, "cbTransparent", "Transparent background in the taskbar");
    lbTransparentReason = ReasonLabel(gbExtraStuff, "lbTransparentReason");
    tbLineSize = new QSlider(Qt::Horizontal, gbExtraStuff);
    tbLineSize->setObjectName(QStringLiteral("tbLineSize"));
    // The same limits stand in the clamps of Load and Store; change all three together.
    tbLineSize->setRange(1, 10);
    tbLineSize->setTickPosition(QSlider::TicksBelow);
    extras->addWidget(cbEnableBackImage);
    extras->addWidget(feBackImage);
    extras->addWidget(cbTransparent);
    extras->addWidget(lbTransparentReason);
    extras->addWidget(Label(gbExtraStuff, "lbLineSize", "Line spacing and thickness"));
    extras->addWidget(tbLineSize);
    left->addWidget(gbExtraStuff);
    left->addStretch(1);
    layout->addLayout(left);

    auto* sample = new QGroupBox(QStringLiteral("Sample graph"), page);
    sample->setObjectName(QStringLiteral("pnSampleGraph"));
    auto* sampleLayout = new QVBoxLayout(sample);
    sampleGraph = new THistogram(sample);
    sampleGraph->DrawFrame = true;
    sampleGraph->setMinimumSize(300, 150);
    sampleLayout->addWidget(sampleGraph);
    layout->addWidget(sample, 1);

    // The activated signal comes from the user's choice only, not from setCurrentIndex. With
    // currentIndexChanged, Load's selection of the stored scheme would replace the individually
    // stored colours it has just put into the buttons.
    connect(cmbColorScheme, &QComboBox::activated, this, [this] {
        QueuedStep(*this, "choosing a colour scheme", [this] { cmbColorSchemeChange(); },
                   [this](const QString& text) { m_services.ShowError(text); });
    });
    // The preview follows every control here.
    auto graphChanged = [this] { emit GraphChanged(); };
    // These signals also fire when Load changes a value, so a listener can hear GraphChanged
    // several times while the page is still half loaded.
    for (QCheckBox* box : {cbEnableGradient, cbEnableBackImage})
        connect(box, &QCheckBox::toggled, this, graphChanged);
    connect(feBackImage->Edit(), &QLineEdit::textChanged, this, graphChanged);
    connect(tbLineSize, &QSlider::valueChanged, this, graphChanged);
    for (TColorButton* button : {cbColorBack, cbColorRecv, cbColorSend, cbColorText, cbColorGrad}) {
        button->OnChange = graphChanged;
        // The button is captured by value, since the loop variable is gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this, button] {
            // PickColor gets the current colour and writes the new one into the same variable. The
            // button changes only when it returns true, so a declined choice leaves the colour as
            // it was.
            uint32_t color = button->Color();
            if (m_services.PickColor(window(), color)) {
                button->SetColor(color);
                emit GraphChanged();
            }
        });
    }
    connect(feBackImage->Browse(), &QPushButton::clicked, this, [this] {
        QString name = feBackImage->Text();
        // Only the description before the bar is translated; the patterns after it have to stay as
        // they are.
        const QString filter = Lang().Translate(QStringLiteral("Images")) + QStringLiteral("|*.bmp;*.png;*.jpg;*.jpeg");
        if (m_services.PickFile(window(), filter, name))
            feBackImage->SetText(name);
    });
}

void TSettingsColoursPage::FillComposedTexts()
{
    // Cleared first so that a reason from an earlier call cannot linger when the service writes
    // none. The call's return value is not used: an empty text is what stands for "available" on
    // this page.
    m_transparentReason.clear();
    m_services.TransparencyAvailable(m_transparentReason);
    lbTransparentReason->setText(m_transparentReason);
}

void TSettingsColoursPage::Load(const TSettings& s)
{
    cbColorBack->SetColor(s.BackColor);
    cbColorRecv->SetColor(s.RecvColor);
    cbColorSend->SetColor(s.SendColor);
    cbColorText->SetColor(s.TextColor);
    cbEnableGradient->setChecked(s.EnableGradient);
    cbColorGrad->SetColor(s.GradientColor);
    cbTransparent->setChecked(s.Transparent);
    cbEnableBackImage->setChecked(s.EnableBackImage);
    feBackImage->SetText(s.BackImageFileName);
    // A stored 0 shows as 1 and a stored 25 as 10, and the next Store writes the shown number
    // back.
    tbLineSize->setValue(std::clamp(s.GraphLineStep, 1, 10));
    // The list is rebuilt on every Load; without the clear a second Load would add each scheme
    // again.
    cmbColorScheme->clear();
    cmbColorScheme->addItems(ColorSchemes().keys());
    // A name that matches no scheme falls back to the first row. A Store after that writes the
    // first scheme's name, but the colours still come from the buttons and so keep their loaded
    // values.
    int scheme = 0;
    for (int i = 0; i < cmbColorScheme->count(); ++i)
        if (cmbColorScheme->itemText(i).compare(s.ColorScheme, Qt::CaseInsensitive) == 0) {
            scheme = i;
            break;
        }
    cmbColorScheme->setCurrentIndex(scheme);
}

void TSettingsColoursPage::Store(TSettings& s) const
{
    // Colours are taken from the buttons and not from the scheme, so one changed by hand after a
    // scheme was chosen survives beside that scheme's name.
    s.BackColor = cbColorBack->Color();
    s.RecvColor = cbColorRecv->Color();
    s.SendColor = cbColorSend->Color();
    s.TextColor = cbColorText->Color();
    // The index is -1 when there are no schemes to list; the stored name is then left alone
    // instead of being emptied.
    if (cmbColorScheme->currentIndex() >= 0)
        s.ColorScheme = cmbColorScheme->currentText();
    s.Transparent = cbTransparent->isChecked();
    s.GradientColor = cbColorGrad->Color();
    s.EnableGradient = cbEnableGradient->isChecked();
    s.EnableBackImage = cbEnableBackImage->isChecked();
    s.BackImageFileName = feBackImage->Text();
    s.GraphLineStep = std::clamp(tbLineSize->value(), 1, 10);
}

void TSettingsColoursPage::EnableDisable()
{
    // Disabling the box does not clear it: Store still writes its check mark, so the choice is
    // kept where transparency is unavailable.
    const bool transparency = m_transparentReason.isEmpty();
    cbTransparent->setEnabled(transparency);
    lbTransparentReason->setVisible(!transparency);
}

void TSettingsColoursPage::cmbColorSchemeChange()
{
    // An unknown name returns before any button is touched and without a signal, so there is never
    // a half-applied scheme.
    const auto it = ColorSchemes().constFind(cmbColorScheme->currentText());
    if (it == ColorSchemes().cend())
        return;
    cbColorBack->SetColor(it->BackColor);
    cbColorRecv->SetColor(it->RecvColor);
    cbColorSend->SetColor(it->SendColor);
    cbColorText->SetColor(it->TextColor);
    // The gradient's colour is computed from the scheme's background. Whether the gradient is
    // drawn stays the user's choice, as cbEnableGradient is not touched.
    cbColorGrad->SetColor(DeriveGradientColor(it->BackColor));
    emit PreviewsStale();
}

}  // namespace quellix
