// The recording set-up on real files shared by the recorder's, the registry's and
// the main form's tests: UTC, a private data folder (XDG_DATA_HOME, where the
// election keeps its lock) with the usage database in it, and this process elected
// as the recording instance. The end frees what recording made and restores the
// environment; the clock is the test's to set.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quellix::test {

class TRecordingEnv {
public:
    TRecordingEnv();
    // Frees the adapter list, the election, the settings and the database, resets the
    // clock and unsets XDG_DATA_HOME.
    ~TRecordingEnv();
    TRecordingEnv(const TRecordingEnv&) = delete;
    TRecordingEnv& operator=(const TRecordingEnv&) = delete;

    // Installs Database() on a file in the folder and waits up to 2 s for this process
    // to win the election; true when it did.
    bool OpenElected();
    bool Valid() const { return m_dir.isValid(); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

}  // namespace quellix::test
