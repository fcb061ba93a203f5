// Display services for widget tests: message boxes are recorded (and answered as
// told) instead of shown, and hotkeys are grabbed by fakes that can be told a
// combination is taken. Install with SetDisplayServices; read the shared log.
#pragma once

#include "core/display_services.h"
#include "core/os_util.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace quellix::test {

struct DisplayLog {
    std::vector<std::pair<TMessageKind, QString>> Messages;
    // The window each box was asked to belong to, in order (none for a box without
    // an owner).
    QList<const QObject*> Owners;
    bool Answer = false;        // what OK/Cancel and Yes/No boxes answer
    bool HotKeys = false;       // whether hotkeys are supported
    quint16 TakenShortCut = 0;  // a combination another program holds
    QList<quint16> Registered;  // every shortcut registered, in order (0 releases)
    std::vector<THotKeyGrabber*> Grabbers;
    // File dialogs: each call's filter and default extension, in order; the name the
    // dialog answers with (empty: the user cancels).
    QStringList FileDialogFilters;
    QStringList FileDialogExtensions;
    QString FileDialogAnswer;

    QStringList Texts() const
    {
        QStringList texts;
        for (const auto& m : Messages)
            texts << m.second;
        return texts;
    }
};

class RecordingDisplay : public TDisplayServices {
public:
    explicit RecordingDisplay(std::shared_ptr<DisplayLog> log) : m_log(std::move(log)) {}

    bool MessageBox(TMessageKind kind, const QString& text) override
    {
        m_log->Messages.emplace_back(kind, text);
        m_log->Owners << nullptr;
        return m_log->Answer;
    }
    bool OwnedMessageBox(QObject* owner, TMessageKind kind, const QString& text) override
    {
        m_log->Messages.emplace_back(kind, text);
        m_log->Owners << owner;
        return m_log->Answer;
    }
    bool FileDialog(QString& fileName, const QString& filter, const QString& defaultExt, const QString&,
                    const QString&, bool) override
    {
        m_log->FileDialogFilters << filter;
        m_log->FileDialogExtensions << defaultExt;
        if (m_log->FileDialogAnswer.isEmpty())
            return false;
        fileName = m_log->FileDialogAnswer;
        return true;
    }
    bool HotKeysSupported() override { return m_log->HotKeys; }
    std::unique_ptr<THotKeyGrabber> CreateHotKeyGrabber() override;

private:
    std::shared_ptr<DisplayLog> m_log;
};

// Installs a recording display for the scope's life and restores the headless one.
class ScopedRecordingDisplay {
public:
    ScopedRecordingDisplay() : Log(std::make_shared<DisplayLog>())
    {
        SetDisplayServices(std::make_unique<RecordingDisplay>(Log));
    }
    ~ScopedRecordingDisplay() { SetDisplayServices(nullptr); }
    ScopedRecordingDisplay(const ScopedRecordingDisplay&) = delete;
    ScopedRecordingDisplay& operator=(const ScopedRecordingDisplay&) = delete;

    std::shared_ptr<DisplayLog> Log;
};

}  // namespace quellix::test
