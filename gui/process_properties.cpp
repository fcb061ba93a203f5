// The properties window: a two-column list without a header.
#include "gui/process_properties.h"

#include "general/lang.h"
#include "gui/common_tree.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"

#include <QEvent>
#include <QVBoxLayout>

namespace quellix {

TfmProcessProperties::TfmProcessProperties(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Lang().Translate(QStringLiteral("Properties")));
    // The 30 added each way is the layout's margin of 15 on both sides, which leaves 540 x 240 for
    // the list.
    resize(540 + 30, 240 + 30);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    m_tree = new TCommonTree(this);
    layout->addWidget(m_tree);
    for (int width : {150, 320}) {
        TVirtualTreeColumn* column = m_tree->Header().Columns().Add();
        column->SetWidth(width);
    }
    m_tree->Header().SetAutoSizeIndex(1);
    m_tree->SetTreeOptions(TCommonTreeOptions(ctoCopy | ctoSave | ctoMultiSelect));
    // The text is looked up at each request, so nothing translated is stored in the rows. A node
    // without a property shows as empty.
    m_tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                               QString& text) {
        const auto* row = m_tree->GetNodeObject<TProcessProperty>(node);
        text = !row ? QString() : column == 0 ? Lang().Translate(row->Name) : column == 1 ? row->Value : QString();
    };
}

// Members are destroyed before the QWidget base deletes its children, so without this the tree
// would outlive the properties its rows point at.
TfmProcessProperties::~TfmProcessProperties()
{
    // The rows point into the list of properties.
    m_tree->Clear();
}

void TfmProcessProperties::AddProperty(const QString& name, const QString& value)
{
    // Stored first, because the row takes the address of the stored element. Appending to a deque
    // leaves the addresses of earlier elements valid, which a vector would not.
    m_properties.push_back({name, value});
    m_tree->SetNodeObject(m_tree->AddChild(nullptr), &m_properties.back());
}

void TfmProcessProperties::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        setWindowTitle(Lang().Translate(QStringLiteral("Properties")));
        // A repaint is enough: OnGetText translates the names anew.
        m_tree->Invalidate();
    }
}

void TfmProcessProperties::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show places the window; a later one keeps the position the user gave it.
    if (m_placed)
        return;
    m_placed = true;
    if (QWidget* owner = parentWidget()) {
        const QRect o = owner->frameGeometry();
        // For an owner centred at (960, 540) and a window of 570 x 270 the corner goes to (675,
        // 405).
        move(o.center() - QPoint(width() / 2, height() / 2));
    }
}

}  // namespace quellix
