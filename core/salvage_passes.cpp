// The rescue copy's passes over the damaged file; see salvage_passes.h.
#include "core/salvage_passes.h"

#include "general/str_format.h"

#include <algorithm>
#include <iterator>

namespace quellix::salvage {

TCopyPasses::TCopyPasses(TSalvageTarget& target, const TSalvageProgress& progress, sqlite3* source,
                         const QString& copyFileName, int pageSize, std::function<void(sqlite3*)> stopWhenTold,
                         QStringList& counts)
    : m_target(target), m_progress(progress), m_source(source), m_copyFileName(copyFileName), m_pageSize(pageSize),
      m_stopWhenTold(std::move(stopWhenTold)), m_counts(counts)
{
}

void TCopyPasses::Run(const TQuellixDB* settingsOwner, const std::function<void()>& settingsCopied)
{
    SetUpLookUps();
    if (!m_source)
        FromPages({QStringLiteral("ADAPTER"), QStringLiteral("USER"), QStringLiteral("USAGE")}, {}, -1, true);
    else
        ThroughTheList(settingsOwner, settingsCopied);
}

TTableSalvage& TCopyPasses::NewRead(sqlite3* from, const TSalvageTable& table, std::vector<int64_t>* rowids,
                                    bool ownSource)
{
    const QString name = QString::fromLatin1(table.Name);
    m_reads.push_back(std::make_unique<TTableSalvage>(from, m_target, table, m_ids, m_taken, rowids, ownSource));
    m_readsOf[name].push_back(m_reads.back().get());
    m_reads.back()->SetReadsOfTable(&m_readsOf[name]);
    return *m_reads.back();
}

// Each read has its place in the copy's order (pass): table i of the list is read 2i,
// the pages after a damaged usage table 2i + 1. Rows an earlier run took are not read
// again (TTableSalvage::Run).
int TCopyPasses::IndexOf(const char* name)
{
    for (size_t i = 0; i < std::size(kSalvageTables); ++i)
        if (qstrcmp(kSalvageTables[i].Name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

// A table's rows are referred to up to the last read of a table that refers to them,
// or to one of its own referred rows: a row an earlier run took is looked up again by
// its parents' IDs.
int TCopyPasses::LastReferring(const char* name)
{
    int last = -1;
    for (size_t i = 0; i < std::size(kSalvageTables); ++i)
        for (const TParentColumn& parent : kSalvageTables[i].Parents)
            if (qstrcmp(parent.Parent, name) == 0)
                last = std::max({last, 2 * static_cast<int>(i) + 1, LastReferring(kSalvageTables[i].Name)});
    return last;
}

TSalvageDone TCopyPasses::DoneOfRead(int pass, const char* name) const
{
    const int lastChild = LastReferring(name);
    return DoneOf(m_progress, pass, lastChild >= 0 && m_progress.Pass <= lastChild);
}

void TCopyPasses::SetUpLookUps()
{
    for (const TSalvageTable& table : kSalvageTables) {
        if (!table.NewIds)
            continue;
        const QString name = QString::fromLatin1(table.Name);
        const bool usage = name == QLatin1String("USAGE");
        const int pagePass = 2 * IndexOf(table.Name) + 1;
        m_ids[name].Resolve = [this, name, usage, pagePass, lookedInPages = false](int64_t rowid) mutable {
            for (TTableSalvage* read : m_readsOf[name])
                if (read->LookUpDone(rowid))
                    return true;
            if (!usage || lookedInPages || !m_source || m_progress.Pass <= pagePass)
                return false;
            lookedInPages = true;
            const size_t before = m_readsOf[name].size();
            FromPages({name}, {}, pagePass, false);
            for (size_t i = before; i < m_readsOf[name].size(); ++i)
                if (m_readsOf[name][i]->LookUpDone(rowid))
                    return true;
            return false;
        };
    }
}

// What the list of tables no longer leads to, from the pages: every usage row not
// read through it, and without it the adapters and users too.
void TCopyPasses::FromPages(const QStringList& tables, const std::map<QString, std::vector<int64_t>>& skip,
                            int pagePass, bool run)
{
    bool needed = false;
    for (const QString& table : tables) {
        const QByteArray name = table.toLatin1();
        const int pass = pagePass >= 0 ? pagePass : 2 * IndexOf(name.constData());
        const TSalvageDone done = DoneOfRead(pass, name.constData());
        needed = needed || !done.All || done.Referred;
    }
    if (!needed)
        return;
    std::map<QString, QStringList> targetColumns;
    for (const QString& table : tables)
        targetColumns[table] = m_target.Columns(table);
    // Not held while the pages are read, so that the minute save goes on meanwhile;
    // but never in the middle of a row's copy (a row that looks for its parent in the
    // pages), whose statements the commit would end.
    if (run)
        m_target.Commit();
    auto pages = std::make_unique<TPageRows>(m_copyFileName, m_pageSize);
    if (!pages->Build(targetColumns, tables, skip))
        return;
    m_stopWhenTold(pages->Handle());
    sqlite3* rows = pages->Handle();
    m_pageSources.push_back(std::move(pages));
    for (const TSalvageTable& table : kSalvageTables) {
        if (!tables.contains(QString::fromLatin1(table.Name)))
            continue;
        const int pass = pagePass >= 0 ? pagePass : 2 * IndexOf(table.Name);
        const TSalvageDone done = DoneOfRead(pass, table.Name);
        TTableSalvage& salvage = NewRead(rows, table, nullptr, true);
        TTableCount count;
        try {
            if (!run) {
                salvage.Prepare(pass, done);
                continue;
            }
            count = salvage.Run(pass, done);
        } catch (const ESQLiteException& e) {
            m_counts << Format(QStringLiteral("%s not found in its pages (%s)"),
                               {QString::fromLatin1(table.Name), e.Message()});
            continue;
        }
        if (count.Read > 0)
            m_counts << Format(QStringLiteral("%s %d of %d found in its pages"),
                               {QString::fromLatin1(table.Name), qlonglong(count.Kept), qlonglong(count.Read)});
    }
}

void TCopyPasses::ThroughTheList(const TQuellixDB* settingsOwner, const std::function<void()>& settingsCopied)
{
    std::vector<int64_t> usageRead;
    for (const TSalvageTable& table : kSalvageTables) {
        const int pass = 2 * IndexOf(table.Name);
        const bool usage = qstrcmp(table.Name, "USAGE") == 0;
        const TSalvageDone done = DoneOfRead(pass, table.Name);
        // The usage rows read through the list are needed for the pages after it.
        const bool pagesToCome = usage && !DoneOfRead(pass + 1, table.Name).All;
        // A table an earlier run took whole is read only as far as rows to come refer
        // to its rows.
        const bool referred = table.NewIds && done.Referred;
        if (done.All && !referred && !pagesToCome)
            continue;
        TTableSalvage& salvage = NewRead(m_source, table, pagesToCome ? &usageRead : nullptr, false);
        salvage.SetSettingsOwner(settingsOwner);
        TTableCount count;
        bool whole = true;
        try {
            count = salvage.Run(pass, done);
            whole = salvage.DamagedParts() == 0;
            if (salvage.SettingsCopied()) {
                // In the file before the program reads them again.
                m_target.Commit();
                settingsCopied();
            }
        } catch (const ESQLiteException& e) {
            // A table whose schema entry is damaged: the others are read all the same.
            m_counts << Format(QStringLiteral("%s not read (%s)"), {QString::fromLatin1(table.Name), e.Message()});
            whole = false;
        }
        if (count.Read > 0 || salvage.DamagedParts() > 0)
            m_counts << Format(QStringLiteral("%s %d of %d read (%d damaged parts skipped)"),
                               {QString::fromLatin1(table.Name), qlonglong(count.Kept), qlonglong(count.Read),
                                salvage.DamagedParts()});
        if (usage && pagesToCome && !whole) {
            std::sort(usageRead.begin(), usageRead.end());
            FromPages({QStringLiteral("USAGE")}, {{QStringLiteral("USAGE"), std::move(usageRead)}}, pass + 1, true);
        }
    }
}

}  // namespace quellix::salvage
