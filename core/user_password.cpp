// The program's password: stored as a salted PBKDF2-SHA256 hash (the passlib text
// form), checked in constant time, and a password stored as typed by an older
// version replaced by its hash on its first check.
#include "core/settings.h"

#include "general/guard.h"
#include "general/log.h"

#include <QByteArray>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace quellix {

namespace {

// The prefix both names the format and marks the start of the fields. IsUserPasswordHash tests for
// it, so text that starts with it is parsed as a hash and never compared as typed.
const QString kHashPrefix = QStringLiteral("$pbkdf2-sha256$");
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// A stored count above this is refused rather than run: checking must stay quick.
constexpr int kMaxIterations = 10000000;

// Passlib's variant of base64 has '.' for '+' and no '=' padding, so the 16 salt bytes become 22
// characters and the 32 hash bytes become 43.
QByteArray ToAb64(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals).replace('+', '.');
}

bool FromAb64(const QString& text, QByteArray& bytes)
{
    QByteArray b64 = text.toLatin1().replace('.', '+');
    // Without the abort flag Qt skips characters outside the alphabet, and damaged text would
    // decode to other bytes instead of failing.
    auto result = QByteArray::fromBase64Encoding(b64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    bytes = *result;
    return true;
}

bool Pbkdf2(const QString& plain, const QByteArray& salt, int iterations, QByteArray& out)
{
    const QByteArray utf8 = plain.toUtf8();
    // OpenSSL writes kHashBytes bytes straight into this buffer, so it must have its full size
    // before the call.
    out.resize(kHashBytes);
    return PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                             reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), kHashBytes, reinterpret_cast<unsigned char*>(out.data()))
        == 1;
}

bool SameBytes(const QByteArray& a, const QByteArray& b)
{
    // CRYPTO_memcmp reads the same count from both buffers, so the sizes must be compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

}  // namespace

// Draws a new salt on each call, so hashing one password twice gives different texts. Iterations
// should lie between 1 and kMaxIterations, since VerifyUserPassword refuses a count outside that
// range.
QString HashUserPassword(const QString& plain, int iterations)
{
    QByteArray salt(kSaltBytes, '\0');
    QByteArray hash;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1
        || !Pbkdf2(plain, salt, iterations, hash))
        throw std::runtime_error("Cannot hash the password");
    return kHashPrefix + QString::number(iterations) + QLatin1Char('$') + QString::fromLatin1(ToAb64(salt))
        + QLatin1Char('$') + QString::fromLatin1(ToAb64(hash));
}

bool IsUserPasswordHash(const QString& stored)
{
    return stored.startsWith(kHashPrefix);
}

bool VerifyUserPassword(const QString& plain, const QString& stored)
{
    if (!IsUserPasswordHash(stored))
        return false;
    // After the prefix come count, salt and hash: "1000$salt$hash" splits into exactly three
    // parts.
    const QStringList parts = stored.mid(kHashPrefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 3)
        return false;
    bool ok = false;
    const int iterations = parts[0].toInt(&ok);
    QByteArray salt, expected, actual;
    // Malformed fields give the same false as a wrong password, and a count such as 10000001 is
    // refused before any hashing starts.
    if (!ok || iterations < 1 || iterations > kMaxIterations || !FromAb64(parts[1], salt) || salt.isEmpty()
        || !FromAb64(parts[2], expected) || expected.size() != kHashBytes)
        return false;
    return Pbkdf2(plain, salt, iterations, actual) && SameBytes(actual, expected);
}

void TSettings::SetUserPassword(const QString& plain)
{
    // An empty password removes the protection. If hashing throws, UserPass keeps its former
    // value.
    UserPass = plain.isEmpty() ? QString() : HashUserPassword(plain);
}

bool TSettings::CheckUserPassword(const QString& plain)
{
    // With no password set, whatever was typed is accepted.
    if (UserPass.isEmpty())
        return true;
    if (IsUserPasswordHash(UserPass))
        return VerifyUserPassword(plain, UserPass);
    // Stored as typed by an older version: compare once, then keep only the hash.
    if (!SameBytes(plain.toUtf8(), UserPass.toUtf8()))
        return false;
    UserPass = HashUserPassword(plain);
    Guard(lcApp, "storing the password's hash", [this] { Save(); });
    return true;
}

}  // namespace quellix
