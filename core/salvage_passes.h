// The rescue copy's passes over the damaged file, one try of them: each table of
// kSalvageTables read through the damaged file's list of tables (read 2i in the
// copy's order), a usage table that could not be read whole read again from its pages
// after it (2i + 1), and without a list of tables the adapters, users and usage rows
// found in the pages alone. Rows an earlier run of the copy took are not read again;
// a row that refers to one of them finds its new ID by reading that one again. Where
// the copy starts, stops and waits is core/db_salvage.cpp's.
#pragma once

#include "core/salvage_source.h"
#include "core/salvage_table.h"
#include "core/salvage_target.h"

#include <QString>
#include <QStringList>
#include <sqlite3.h>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quellix {
class TQuellixDB;
}

namespace quellix::salvage {

class TCopyPasses {
public:
    // source: the private copy's connection, null when its list of tables cannot be
    // read; copyFileName and pageSize: where its pages are read. stopWhenTold: sets a
    // connection up to end a long read once the copy is told to stop. counts: a line
    // for the log of what each read took.
    TCopyPasses(TSalvageTarget& target, const TSalvageProgress& progress, sqlite3* source, const QString& copyFileName,
                int pageSize, std::function<void(sqlite3*)> stopWhenTold, QStringList& counts);
    TCopyPasses(const TCopyPasses&) = delete;
    TCopyPasses& operator=(const TCopyPasses&) = delete;

    // Runs the passes. CONFIG's rows go by the settings settingsOwner says this run
    // changed; settingsCopied runs once a setting of the damaged file is in the new
    // file.
    void Run(const TQuellixDB* settingsOwner, const std::function<void()>& settingsCopied);

private:
    TTableSalvage& NewRead(sqlite3* from, const TSalvageTable& table, std::vector<int64_t>* rowids, bool ownSource);
    // The table's place in kSalvageTables; -1 when it has none.
    static int IndexOf(const char* name);
    // The last read that refers to the table's rows (-1: none does).
    static int LastReferring(const char* name);
    // What an earlier run took of the read `pass` of the table.
    TSalvageDone DoneOfRead(int pass, const char* name) const;
    // A row that refers to one an earlier run took finds its new ID by reading that
    // one again, where the reads of its table find it; one of a usage table whose
    // pages were read finds it there, those pages read again once for it.
    void SetUpLookUps();
    // The pass over the pages: what the list of tables no longer leads to.
    void FromPages(const QStringList& tables, const std::map<QString, std::vector<int64_t>>& skip, int pagePass,
                   bool run);
    // The passes through the list of tables, each usage table's pages after it where
    // it could not be read whole.
    void ThroughTheList(const TQuellixDB* settingsOwner, const std::function<void()>& settingsCopied);

    TSalvageTarget& m_target;
    const TSalvageProgress m_progress;
    sqlite3* const m_source;
    const QString m_copyFileName;
    const int m_pageSize;
    const std::function<void(sqlite3*)> m_stopWhenTold;
    QStringList& m_counts;
    std::map<QString, TIdMap> m_ids;
    std::map<QString, TTakenHours> m_taken;
    // Every read of the run, kept until the copy ends: rows to come ask them about
    // rows an earlier run took (TTableSalvage::LookUpDone, TakenBefore). Declared
    // after the sources of the pages they read, so that they end first.
    std::vector<std::unique_ptr<TPageRows>> m_pageSources;
    std::vector<std::unique_ptr<TTableSalvage>> m_reads;
    std::map<QString, std::vector<TTableSalvage*>> m_readsOf;
};

}  // namespace quellix::salvage
