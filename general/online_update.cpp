// The update check's comparison, its job and its own language table; see
// online_update.h.
//
// Lifecycle: TOnlineUpdate's job runner owns every check's thread. A check's result
// reaches Finished on the main thread, which reports it. The destructor and
// CancelAll cancel the transfers and join, dropping the results, so no thread
// outlives its owner or the libcurl and Qt objects it uses.
#include "general/online_update.h"

#include "general/date_time.h"
#include "general/log.h"
#include "general/str_format.h"
#include "general/threading.h"

#include <QCoreApplication>
#include <QHash>
#include <algorithm>
#include <array>
#include <exception>

namespace quellix {

namespace {

// Sizes both kKeys and each row of kTable. A text too many in a row does not compile, but one too
// few does: its last pointer is then null, and Texts() stores an empty string that Text() returns
// instead of falling back to English. A new key therefore needs a text in each row.
constexpr int kKeyCount = 12;
// The table's English texts. The first two are not shown by this module; they stay
// for the windows that ask about automatic checks or show a check in progress.
constexpr std::array<const char*, kKeyCount> kKeys = {
    "Would you like to check for new versions of %s automatically?",
    "Checking for Updates",
    "Update Found",
    "New version of %s is available!",
    "Your version",
    "New version",
    "Download Now",
    "No new version is available at this time. You are using the latest version.",
    "Unable to read remote version information",
    "Unable to read local version information",
    "Unexpected exception occurred",
    "The server %s could not be reached.",
};

// One row of kTable. The texts are tied to kKeys by position alone, so two swapped texts would
// compile and show the wrong message. A text whose key holds %s must hold it too, since the name
// is put in only after translation.
struct TLanguageTexts {
    // Matched letter for letter with TOnlineUpdate's Language, so "Chinese (Simplified)" needs its
    // brackets and capitals; a name that differs gets English.
    const char* Language;
    std::array<const char*, kKeyCount> Texts;
};

// One text per key and language, in kKeys' order; English maps each key to itself.
const TLanguageTexts kTable[] = {
    {"Russian",
     {"Хотите автоматически проверять наличие новых версий %s?",
      "Проверка обновлений",
      "Найдено обновление",
      "Доступна новая версия %s!",
      "Ваша версия",
      "Новая версия",
      "Загрузить сейчас",
      "Новых версий пока нет. Вы используете последнюю версию.",
      "Не удалось прочитать сведения о версии на сервере",
      "Не удалось прочитать сведения о локальной версии",
      "Произошла непредвиденная ошибка",
      "Не удалось связаться с сервером %s."}},
    {"Chinese (Simplified)",
     {"是否要自动检查 %s 的新版本？",
      "正在检查更新",
      "发现更新",
      "%s 有新版本可用！",
      "您的版本",
      "新版本",
      "立即下载",
      "目前没有可用的新版本。您使用的是最新版本。",
      "无法读取远程版本信息",
      "无法读取本地版本信息",
      "发生意外异常",
      "无法连接到服务器 %s。"}},
    {"Chinese (Traditional)",
     {"是否要自動檢查 %s 的新版本？",
      "正在檢查更新",
      "發現更新",
      "%s 有新版本可用！",
      "您的版本",
      "新版本",
      "立即下載",
      "目前沒有可用的新版本。您使用的是最新版本。",
      "無法讀取遠端版本資訊",
      "無法讀取本機版本資訊",
      "發生未預期的例外狀況",
      "無法連線到伺服器 %s。"}},
    {"German",
     {"Möchten Sie automatisch nach neuen Versionen von %s suchen?",
      "Auf Updates prüfen",
      "Update gefunden",
      "Eine neue Version von %s ist verfügbar!",
      "Ihre Version",
      "Neue Version",
      "Jetzt herunterladen",
      "Aktuell ist keine neuere Version verfügbar. Sie benutzen die aktuellste Version.",
      "Entfernte Versionsinformationen konnten nicht gelesen werden",
      "Lokale Versionsinformationen konnten nicht gelesen werden",
      "Ein unerwarteter Fehler ist aufgetreten",
      "Der Server %s war nicht erreichbar."}},
    {"Czech",
     {"Chcete automaticky kontrolovat nové verze aplikace %s?",
      "Kontrola aktualizací",
      "Nalezena aktualizace",
      "Je k dispozici nová verze aplikace %s!",
      "Vaše verze",
      "Nová verze",
      "Stáhnout nyní",
      "V tuto chvíli není k dispozici žádná nová verze. Používáte nejnovější verzi.",
      "Nelze načíst informace o vzdálené verzi",
      "Nelze načíst informace o místní verzi",
      "Došlo k neočekávané výjimce",
      "Server %s není dostupný."}},
    {"Japanese",
     {"%s の新しいバージョンを自動的に確認しますか?",
      "更新を確認しています",
      "更新が見つかりました",
      "%s の新しいバージョンが利用可能です!",
      "お使いのバージョン",
      "新しいバージョン",
      "今すぐダウンロード",
      "現在、新しいバージョンはありません。最新バージョンをお使いです。",
      "リモートのバージョン情報を読み取れません",
      "ローカルのバージョン情報を読み取れません",
      "予期しない例外が発生しました",
      "サーバー %s に接続できませんでした。"}},
    {"French",
     {"Voulez-vous rechercher automatiquement les nouvelles versions de %s ?",
      "Recherche de mises à jour",
      "Mise à jour disponible",
      "Une nouvelle version de %s est disponible !",
      "Votre version",
      "Nouvelle version",
      "Télécharger maintenant",
      "Aucune nouvelle version n'est disponible pour le moment. Vous utilisez la dernière version.",
      "Impossible de lire les informations de version distantes",
      "Impossible de lire les informations de version locales",
      "Une exception inattendue s'est produite",
      "Le serveur %s est injoignable."}},
    {"Norwegian",
     {"Vil du se etter nye versjoner av %s automatisk?",
      "Ser etter oppdateringer",
      "Oppdatering funnet",
      "En ny versjon av %s er tilgjengelig!",
      "Din versjon",
      "Ny versjon",
      "Last ned nå",
      "Ingen ny versjon er tilgjengelig for øyeblikket. Du bruker den nyeste versjonen.",
      "Kan ikke lese versjonsinformasjonen fra serveren",
      "Kan ikke lese den lokale versjonsinformasjonen",
      "Det oppstod et uventet unntak",
      "Fikk ikke kontakt med serveren %s."}},
    {"Italian",
     {"Vuoi verificare automaticamente la disponibilità di nuove versioni di %s?",
      "Ricerca aggiornamenti",
      "Aggiornamento trovato",
      "È disponibile una nuova versione di %s!",
      "La tua versione",
      "Nuova versione",
      "Scarica ora",
      "Al momento non è disponibile alcuna nuova versione. Stai usando la versione più recente.",
      "Impossibile leggere le informazioni sulla versione remota",
      "Impossibile leggere le informazioni sulla versione locale",
      "Si è verificata un'eccezione imprevista",
      "Impossibile raggiungere il server %s."}},
    {"Spanish",
     {"¿Desea buscar automáticamente nuevas versiones de %s?",
      "Buscando actualizaciones",
      "Actualización encontrada",
      "¡Hay una nueva versión de %s disponible!",
      "Su versión",
      "Nueva versión",
      "Descargar ahora",
      "No hay ninguna versión nueva disponible en este momento. Está usando la versión más reciente.",
      "No se puede leer la información de la versión remota",
      "No se puede leer la información de la versión local",
      "Se ha producido una excepción inesperada",
      "No se pudo conectar con el servidor %s."}},
    {"Polish",
     {"Czy chcesz automatycznie sprawdzać dostępność nowych wersji programu %s?",
      "Sprawdzanie aktualizacji",
      "Znaleziono aktualizację",
      "Dostępna jest nowa wersja programu %s!",
      "Twoja wersja",
      "Nowa wersja",
      "Pobierz teraz",
      "Obecnie nie ma nowej wersji. Używasz najnowszej wersji.",
      "Nie można odczytać informacji o wersji zdalnej",
      "Nie można odczytać informacji o wersji lokalnej",
      "Wystąpił nieoczekiwany wyjątek",
      "Nie można połączyć się z serwerem %s."}},
    {"Dutch",
     {"Wilt u automatisch controleren op nieuwe versies van %s?",
      "Controleren op updates",
      "Update gevonden",
      "Er is een nieuwe versie van %s beschikbaar!",
      "Uw versie",
      "Nieuwe versie",
      "Nu downloaden",
      "Er is op dit moment geen nieuwe versie beschikbaar. U gebruikt de nieuwste versie.",
      "Kan de externe versie-informatie niet lezen",
      "Kan de lokale versie-informatie niet lezen",
      "Er is een onverwachte uitzondering opgetreden",
      "De server %s kon niet worden bereikt."}},
    {"Swedish",
     {"Vill du söka efter nya versioner av %s automatiskt?",
      "Söker efter uppdateringar",
      "Uppdatering hittad",
      "En ny version av %s finns tillgänglig!",
      "Din version",
      "Ny version",
      "Ladda ner nu",
      "Ingen ny version finns tillgänglig just nu. Du använder den senaste versionen.",
      "Det gick inte att läsa versionsinformationen från servern",
      "Det gick inte att läsa den lokala versionsinformationen",
      "Ett oväntat undantag inträffade",
      "Det gick inte att nå servern %s."}},
    {"Portuguese",
     {"Deseja verificar automaticamente se há novas versões do %s?",
      "Verificando atualizações",
      "Atualização encontrada",
      "Uma nova versão do %s está disponível!",
      "Sua versão",
      "Nova versão",
      "Baixar agora",
      "Nenhuma nova versão está disponível no momento. Você está usando a versão mais recente.",
      "Não foi possível ler as informações da versão remota",
      "Não foi possível ler as informações da versão local",
      "Ocorreu uma exceção inesperada",
      "Não foi possível contactar o servidor %s."}},
    {"Danish",
     {"Vil du automatisk søge efter nye versioner af %s?",
      "Søger efter opdateringer",
      "Opdatering fundet",
      "En ny version af %s er tilgængelig!",
      "Din version",
      "Ny version",
      "Hent nu",
      "Der er ingen ny version tilgængelig i øjeblikket. Du bruger den nyeste version.",
      "Kan ikke læse versionsoplysningerne fra serveren",
      "Kan ikke læse de lokale versionsoplysninger",
      "Der opstod en uventet undtagelse",
      "Serveren %s kunne ikke nås."}},
    {"Korean",
     {"%s의 새 버전을 자동으로 확인하시겠습니까?",
      "업데이트 확인 중",
      "업데이트 발견",
      "%s의 새 버전을 사용할 수 있습니다!",
      "현재 버전",
      "새 버전",
      "지금 다운로드",
      "현재 사용 가능한 새 버전이 없습니다. 최신 버전을 사용하고 있습니다.",
      "원격 버전 정보를 읽을 수 없습니다",
      "로컬 버전 정보를 읽을 수 없습니다",
      "예기치 않은 예외가 발생했습니다",
      "서버 %s에 연결할 수 없습니다."}},
    {"Finnish",
     {"Haluatko tarkistaa sovelluksen %s uudet versiot automaattisesti?",
      "Tarkistetaan päivityksiä",
      "Päivitys löytyi",
      "Sovelluksen %s uusi versio on saatavilla!",
      "Sinun versiosi",
      "Uusi versio",
      "Lataa nyt",
      "Uutta versiota ei ole tällä hetkellä saatavilla. Käytät uusinta versiota.",
      "Etäversion tietoja ei voitu lukea",
      "Paikallisen version tietoja ei voitu lukea",
      "Tapahtui odottamaton poikkeus",
      "Palvelimeen %s ei saatu yhteyttä."}},
    {"Greek",
     {"Θέλετε να γίνεται αυτόματος έλεγχος για νέες εκδόσεις του %s;",
      "Έλεγχος για ενημερώσεις",
      "Βρέθηκε ενημέρωση",
      "Είναι διαθέσιμη νέα έκδοση του %s!",
      "Η έκδοσή σας",
      "Νέα έκδοση",
      "Λήψη τώρα",
      "Δεν υπάρχει διαθέσιμη νέα έκδοση αυτή τη στιγμή. Χρησιμοποιείτε την πιο πρόσφατη έκδοση.",
      "Δεν ήταν δυνατή η ανάγνωση των πληροφοριών της απομακρυσμένης έκδοσης",
      "Δεν ήταν δυνατή η ανάγνωση των πληροφοριών της τοπικής έκδοσης",
      "Παρουσιάστηκε μη αναμενόμενη εξαίρεση",
      "Δεν ήταν δυνατή η σύνδεση με τον διακομιστή %s."}},
    {"Ukrainian",
     {"Бажаєте автоматично перевіряти наявність нових версій %s?",
      "Перевірка оновлень",
      "Знайдено оновлення",
      "Доступна нова версія %s!",
      "Ваша версія",
      "Нова версія",
      "Завантажити зараз",
      "Наразі нових версій немає. Ви використовуєте останню версію.",
      "Не вдалося прочитати відомості про версію на сервері",
      "Не вдалося прочитати відомості про локальну версію",
      "Сталася непередбачена помилка",
      "Не вдалося зв'язатися з сервером %s."}},
};

using TTextTable = QHash<QString, QHash<QString, QString>>;

// Turns the two arrays into language -> English text -> translation. The work is done at the first
// call and the result lives until the program ends; the language guarantees that a first call from
// two threads at once still builds it once, and afterwards it is only read.
const TTextTable& Texts()
{
    static const TTextTable table = [] {
        TTextTable t;
        // The reference is used up before the next language is added, because an insertion into t
        // may move its elements.
        QHash<QString, QString>& english = t[QStringLiteral("English")];
        for (const char* key : kKeys)
            english.insert(QString::fromUtf8(key), QString::fromUtf8(key));
        for (const TLanguageTexts& language : kTable) {
            // Taken anew for each row, for the same reason. If a language stood in kTable twice,
            // the later row's texts would replace the earlier ones.
            QHash<QString, QString>& texts = t[QString::fromUtf8(language.Language)];
            for (int i = 0; i < kKeyCount; ++i)
                texts.insert(QString::fromUtf8(kKeys[i]), QString::fromUtf8(language.Texts[i]));
        }
        return t;
    }();
    return table;
}

// A check's own failure to read the remote version (code 3).
class ECannotReadRemote : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Eight numbers joined by dots are still a version, nine are not.
constexpr int kMaxVersionParts = 8;

}  // namespace

// --- comparison ---------------------------------------------------------------------

bool ParseVersion(const QString& text, QList<int32_t>& parts)
{
    // Cleared before any test, so that each return of false leaves the list empty and no caller
    // can compare the numbers of an earlier call.
    parts.clear();
    if (text.isEmpty())
        return false;
    // Empty pieces are kept by split: "1..2" gives "1", "" and "2", and "1.2." ends in "". The
    // loop below then refuses both texts.
    const QStringList pieces = text.split(QLatin1Char('.'));
    if (pieces.size() > kMaxVersionParts)
        return false;
    // Nine digits give at most 999,999,999, which fits int32_t, so toInt cannot overflow. Leading
    // zeros count as digits: "01" is accepted as 1, while ten digits are refused even when most
    // are zeros.
    for (const QString& piece : pieces) {
        // Digits only: toInt alone would take signs and blanks.
        if (piece.isEmpty() || piece.size() > 9
            || !std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            // Drops the numbers already taken: for "1.2.x" the list holds 1 and 2 when the "x" is
            // met.
            parts.clear();
            return false;
        }
        parts << piece.toInt();
    }
    return true;
}

// Returns -1, 0 or 1 as a is older than, equal to or newer than b. The first differing part
// decides, compared as a number: 1.10 is newer than 1.9, because 10 > 9, although it would sort
// before it as text.
int CompareVersions(const QList<int32_t>& a, const QList<int32_t>& b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // A missing part counts as 0, so 1.2 equals 1.2.0 and is older than 1.2.0.1. Reading a[i]
        // directly would run past the end of the shorter list.
        const int32_t x = a.value(i, 0);
        const int32_t y = b.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Cuts spaces and control bytes (all values below 33) from both ends, so that "1.2.3\r\n" becomes
// "1.2.3". Such bytes inside the text stay, and ParseVersion refuses them later. The casts matter
// where char is signed: there a UTF-8 byte above 127 would be negative and be cut as if it were
// blank.
QString TrimVersionText(const QByteArray& body)
{
    qsizetype begin = 0;
    qsizetype end = body.size();
    while (begin < end && static_cast<unsigned char>(body[begin]) < 33)
        ++begin;
    // Stops at begin, so a body of nothing but blanks gives an empty text, which RunUpdateCheck
    // reports as an empty version file.
    while (end > begin && static_cast<unsigned char>(body[end - 1]) < 33)
        --end;
    return QString::fromUtf8(body.mid(begin, end - begin));
}

// Appends the local version and the tick count to the address. An address that already has a query
// is continued with '&': "file?a=1" with version 1.2 and tick 500 becomes
// "file?a=1&ver=1.2&random=500", while a plain "file" gets '?'. The changing tick makes the
// address differ between checks, so a cache that goes by the address does not answer with an old
// version file.
QString VersionRequestUrl(const QString& versionUrl, const QString& localVersion, uint64_t tickMs)
{
    const QChar joint = versionUrl.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return versionUrl + joint + QStringLiteral("ver=") + UrlQueryEscape(localVersion) + QStringLiteral("&random=")
           + QString::number(tickMs);
}

// The local version is tested first, so when neither text is a version the local one is reported.
int CompareResult(const QString& localVersion, const QString& remoteVersion)
{
    QList<int32_t> local;
    QList<int32_t> remote;
    if (!ParseVersion(localVersion, local))
        return ucLocalUnreadable;
    if (!ParseVersion(remoteVersion, remote))
        return ucRemoteUnreadable;
    // Only a newer version is an update: a site that still lists an older one (a
    // mirror behind, a release withdrawn) must not offer a downgrade.
    return CompareVersions(remote, local) > 0 ? ucUpdateFound : ucNoUpdate;
}

// Does the whole check on the calling thread and turns what is thrown inside the try block into a
// code and an error text. Fields filled before a throw keep their values, and Finished relies on
// that: UnreachableHost and ReachedServer tell it how far a failed check got.
TUpdateCheckResult RunUpdateCheck(TUrlClient& client, const QString& versionUrl, const QString& localVersion,
                                  bool silent)
{
    TUpdateCheckResult result;
    result.Silent = silent;
    result.LocalVersion = localVersion;
    try {
        const QString url = VersionRequestUrl(versionUrl, localVersion, GetTickCount64());
        QByteArray body;
        if (!client.Get(url, body)) {
            // Must be set before the throw. Finished names the server in its message only when
            // this host is not empty; other transport errors get the general text.
            if (client.Unreachable())
                result.UnreachableHost = client.Host();
            throw ECannotReadRemote("transport error: " + client.ErrorText().toStdString());
        }
        const int status = client.StatusCode();
        // Any status outside 200-299 is refused before the body is looked at, so the text of an
        // error page is not taken for a version.
        if (status < 200 || status > 299)
            throw ECannotReadRemote(Format(QStringLiteral("HTTP %d"), {status}).toStdString());
        // Set as soon as a good status has arrived, whatever the body holds. An empty or
        // unreadable version file therefore still counts as a finished check in Finished and moves
        // LastCheck, instead of leading to an early retry.
        result.ReachedServer = true;
        result.RemoteVersion = TrimVersionText(body);
        if (result.RemoteVersion.isEmpty())
            throw ECannotReadRemote("empty version file");
        // The code is the one CompareResult gives for an empty text. RemoteVersion is already
        // filled here and Error stays empty, so the log line shows the versions.
        if (localVersion.isEmpty()) {
            result.Code = ucLocalUnreadable;
            return result;
        }
        // CompareResult reports an unreadable remote text by its code and throws nothing, so the
        // error text has to be added here. Without it the log would lack the reason.
        result.Code = CompareResult(localVersion, result.RemoteVersion);
        if (result.Code == ucRemoteUnreadable)
            result.Error = QStringLiteral("not a version number");
    } catch (const ECannotReadRemote& e) {
        // This handler must stand before the one for std::exception, from which ECannotReadRemote
        // derives; in the other order each of these failures would end as ucOtherError.
        result.Code = ucRemoteUnreadable;
        result.Error = QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        // Whatever else fails, such as memory running out, ends here and is not blamed on the
        // server.
        result.Code = ucOtherError;
        result.Error = QString::fromStdString(e.what());
    } catch (...) {
        result.Code = ucOtherError;
        result.Error = QStringLiteral("unknown exception");
    }
    return result;
}

// --- the check as a job ------------------------------------------------------------

class TOnlineThread final : public TJob {
public:
    // The job takes over the client and keeps its own copies of both texts, so its thread never
    // reads the TOnlineUpdate that started it. Only done leads back to that object, and it is
    // called from Done.
    TOnlineThread(std::unique_ptr<TUrlClient> client, const QString& versionUrl, const QString& localVersion,
                  bool silent, std::function<void(const TUpdateCheckResult&)> done)
        : m_client(std::move(client)), m_versionUrl(versionUrl), m_localVersion(localVersion), m_silent(silent),
          m_done(std::move(done))
    {
    }

    void Execute(const TCancelToken& token) override
    {
        // Has to be set before the request starts: the transfer then sees a cancellation while it
        // runs, and CancelAll need not wait for it to end by itself.
        m_client->Cancelled = token.Check();
        m_result = RunUpdateCheck(*m_client, m_versionUrl, m_localVersion, m_silent);
    }
    // Runs after Execute, on the main thread, so m_result is complete and no longer being written.
    // A cancelled job does not get here.
    void Done() override { m_done(m_result); }

private:
    // The const fixes the pointer, not the client, which Execute changes and uses.
    const std::unique_ptr<TUrlClient> m_client;
    const QString m_versionUrl;
    const QString m_localVersion;
    const bool m_silent;
    const std::function<void(const TUpdateCheckResult&)> m_done;
    TUpdateCheckResult m_result;
};

// --- the checker ---------------------------------------------------------------------

TOnlineUpdate::TOnlineUpdate(const QString& versionUrl, const QString& downloadUrl)
    : VersionUrl(versionUrl), DownloadUrl(downloadUrl)
{
}

// Has to come before the members go: a running job's callback holds this object's bare pointer,
// and CancelAll makes sure that it is not called any more.
TOnlineUpdate::~TOnlineUpdate()
{
    CancelAll();
}

void TOnlineUpdate::CancelAll()
{
    // Their results are dropped with their cancelled tokens.
    m_jobs.CancelAll();
    // Dropped results never reach Finished, which otherwise takes the counts back. Without the
    // reset here m_autoRunning could stay true, and AutoCheck would refuse for the rest of the
    // object's life. LastCheck and the retry time are kept, so cancelling does not bring the next
    // automatic check forward.
    m_running = 0;
    m_silentRunning = 0;
    m_autoRunning = false;
}

// Starts a check without waiting for it. Checks already running are neither cancelled nor a reason
// to refuse, so several may overlap; the counters keep track of them.
void TOnlineUpdate::Check(bool silent)
{
    // Read here, on the caller's thread, and passed on by value. When a LocalVersion function is
    // set, its answer is used even if empty, which ends as ucLocalUnreadable.
    const QString local = LocalVersion ? LocalVersion() : QCoreApplication::applicationVersion();
    auto client = std::make_unique<TUrlClient>();
    // The version file is a few bytes; a page in its place is no version anyway.
    client->MaxBodyBytes = kMaxVersionBytes;
    // Called after the size limit is set, so it may change that too, and before the job starts,
    // while no other thread has the client.
    if (ConfigureClient)
        ConfigureClient(*client);
    // The callback keeps only the bare pointer to this object, which is sound because the
    // destructor cancels and joins first.
    m_jobs.Start(std::make_shared<TOnlineThread>(std::move(client), VersionUrl, local, silent,
                                                 [this](const TUpdateCheckResult& result) { Finished(result); }));
    // Counted once Start has returned, so the counts stay right if starting throws. Finished takes
    // them back on the main thread.
    ++m_running;
    if (silent) {
        ++m_silentRunning;
        m_autoRunning = true;
    }
}

// Meant to be called again and again: it returns true only when it has started a check. A check
// the user started does not hold it back, only a silent one does.
bool TOnlineUpdate::AutoCheck()
{
    // Now() counts in days with the time as a fraction, and so does m_autoRetryAfter; 0 there
    // means no waiting time.
    if (!AutoCheckEnabled || m_autoRunning || Now() < m_autoRetryAfter)
        return false;
    // Whole days since the last check that reached the server. From 0 to 7 it is too early, from 8
    // on a check is due. A negative number, when the clock was set back behind LastCheck, also
    // starts one; otherwise checks could stop until the clock caught up. The 64-bit type keeps the
    // subtraction from overflowing.
    const int64_t days = static_cast<int64_t>(Date()) - LastCheck;
    if (days >= 0 && days <= 7)
        return false;
    Check(true);
    return true;
}

// Books a finished check, logs it and tells the user. The books are closed before any callback
// runs, so a callback that starts a new check finds the counters right. It must not destroy this
// object, whose members are still used afterwards.
void TOnlineUpdate::Finished(const TUpdateCheckResult& result)
{
    --m_running;
    // Decrements first, then compares: with two silent checks running, the first to end leaves 1
    // and the flag stays true; the second leaves 0 and clears it.
    if (result.Silent)
        m_autoRunning = --m_silentRunning > 0;

    // Holds for checks of both kinds, so a check by the user also puts off the next automatic one
    // and lifts a waiting time left by a failed attempt.
    if (result.ReachedServer) {
        LastCheck = static_cast<int32_t>(Date());
        m_autoRetryAfter = 0;
        if (AutoCheckEnabled && OnCheckDone)
            OnCheckDone();
    } else if (result.Silent) {
        // Minutes turned into a fraction of a day, to be comparable with Now(): 36 minutes would
        // be 36 / 1440 = 0.025. LastCheck stays as it is, so the check remains due and is tried
        // again after this time. A failed check by the user sets no waiting time.
        m_autoRetryAfter = Now() + kAutoRetryMinutes / (24.0 * 60.0);
    }
    if (!result.Error.isEmpty())
        qCInfo(lcNet, "update check: code %d: %s", result.Code, qUtf8Printable(result.Error));
    else
        qCInfo(lcNet, "update check: code %d, this version %s, the site's %s", result.Code,
               qUtf8Printable(result.LocalVersion), qUtf8Printable(result.RemoteVersion));

    // Silent checks say nothing here. The text passed in is also the key for Text(), so it must
    // match its entry in kKeys letter for letter; after a change in only one place the message
    // would appear in English in all languages.
    auto message = [&](bool error, const char* text) {
        if (!result.Silent && OnMessage)
            OnMessage(error, Text(QString::fromUtf8(text)));
    };
    switch (result.Code) {
    case ucNoUpdate:
        message(false, "No new version is available at this time. You are using the latest version.");
        break;
    // The one outcome that is passed on for silent checks as well; the handler can tell them apart
    // by result.Silent.
    case ucUpdateFound:
        if (OnUpdateFound)
            OnUpdateFound(result);
        break;
    case ucLocalUnreadable: message(true, "Unable to read local version information"); break;
    case ucRemoteUnreadable:
        // Written out because message() takes a fixed text only. Translation comes first and the
        // host is put in afterwards: the key in the table holds %s, and a text with the host
        // already in it would not be found.
        if (!result.UnreachableHost.isEmpty()) {
            if (!result.Silent && OnMessage)
                OnMessage(true, Format(Text(QStringLiteral("The server %s could not be reached.")),
                                       {result.UnreachableHost}));
        } else {
            message(true, "Unable to read remote version information");
        }
        break;
    // A check the user asked for says that it failed, rather than nothing at all.
    default: message(true, "Unexpected exception occurred"); break;
    }
}

// Falls back to the English text in two steps: when the language is not in the table, and when the
// language lacks this text. It therefore returns something to show for any argument, including
// texts that are no keys.
QString TOnlineUpdate::Text(const QString& english) const
{
    const TTextTable& table = Texts();
    // constFind adds nothing for an unknown language and leaves the shared table unchanged.
    const auto language = table.constFind(Language);
    if (language == table.constEnd())
        return english;
    return language->value(english, english);
}

// The names that Language can take to get a translation. English is put in front by hand because
// kTable has no row for it; the others follow in the table's order.
QStringList TOnlineUpdate::TableLanguages()
{
    QStringList names{QStringLiteral("English")};
    for (const TLanguageTexts& language : kTable)
        names << QString::fromUtf8(language.Language);
    return names;
}

// The English texts in kKeys' order, in the form Text() expects, so a caller can go through the
// translations of one language.
QStringList TOnlineUpdate::TableKeys()
{
    QStringList keys;
    for (const char* key : kKeys)
        keys << QString::fromUtf8(key);
    return keys;
}

}  // namespace quellix
