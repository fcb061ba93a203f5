// A small window of name/value rows about one application (its process ids, path
// and description), opened from the lists of applications. The owner creates it,
// adds the rows and shows it without waiting; it frees itself when closed. Its list
// offers copying the rows and saving them as a report file.
#pragma once

#include <QString>
#include <QWidget>
#include <deque>

namespace quellix {

class TCommonTree;

struct TProcessProperty {
    QString Name;
    QString Value;
};

class TfmProcessProperties : public QWidget {
    Q_OBJECT
public:
    // A separate window owned by owner (freed with it), centred on it when shown.
    explicit TfmProcessProperties(QWidget* owner);
    ~TfmProcessProperties() override;

    // Appends a row. name: a text of the language table, shown in the language in use
    // (and again after a switch); value: as it stands.
    void AddProperty(const QString& name, const QString& value);
    TCommonTree& stProperties() const { return *m_tree; }
    const std::deque<TProcessProperty>& Properties() const { return m_properties; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TCommonTree* m_tree = nullptr;
    std::deque<TProcessProperty> m_properties;  // rows point at its elements: never moved
    bool m_placed = false;
};

}  // namespace quellix
