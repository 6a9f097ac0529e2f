// The verifier of our own (used where the system offers no Ed25519) against
// OpenSSL's, on the same keys, messages and signatures.
#include "ed25519.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// Lets unique_ptr release keys through OpenSSL, so a QVERIFY that returns early from a test does
// not leak them.
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns an empty Key when a step fails, since key then stays null. The context is freed on both
// ways out, and freeing a null one is harmless.
Key NewKey()
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1)
        EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return Key(key);
}

QByteArray RawPublic(EVP_PKEY* key)
{
    QByteArray raw(32, '\0');
    // Goes in as the room in the buffer and comes back as the length written; an Ed25519 public
    // key takes exactly 32 bytes.
    size_t size = 32;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
}

QByteArray Pem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into memory that the BIO owns, so the bytes are copied before BIO_free.
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

// Ed25519 does its own hashing, so no digest is named and the message goes in with a single call.
// The 64 bytes are R, then S, 32 each; the tests rely on this split when they damage one half.
QByteArray SignWith(EVP_PKEY* key, const QByteArray& message)
{
    QByteArray signature(64, '\0');
    size_t size = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
    EVP_MD_CTX_free(ctx);
    return signature;
}

// Gives the reference verdict. OpenSSL returns 1 for a valid signature, 0 for a bad one and
// possibly a negative number for an error, so each result is compared with 1 instead of being
// taken as a bool.
bool OpensslVerifies(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                        size_t(publicKey.size())));
    if (!key)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool valid = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                       EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char*>(message.constData()),
                                        size_t(message.size())) == 1;
    EVP_MD_CTX_free(ctx);
    return valid;
}

QByteArray RandomBytes(QRandomGenerator& random, qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// S + L: the same signature in a second, non-canonical form.
QByteArray WithScalarPlusOrder(QByteArray signature)
{
    // The group order L, least significant byte first like S itself, so the addition below can run
    // from index 0 upwards.
    static const QByteArray order =
        QByteArray::fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    int carry = 0;
    // Adds byte by byte with a carry: 0x20 + 0xed is 0x10d, which stores 0x0d and carries 1. The
    // casts matter where char is signed, as 0xed would count as -19. Nothing is carried out of the
    // last byte, because a proper S is below L and twice L is below 2^254.
    for (int i = 0; i < 32; ++i) {
        const int sum = uint8_t(signature[32 + i]) + uint8_t(order[i]) + carry;
        signature[32 + i] = char(sum & 0xff);
        carry = sum >> 8;
    }
    return signature;
}

} // namespace

class TestEd25519 : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswer();
    void agreesWithOpenssl_data();
    void agreesWithOpenssl();
    void keyFromPem();
};

// The first test vector of the Ed25519 definition: empty message.
void TestEd25519::knownAnswer()
{
    const QByteArray key =
        QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray signature = QByteArray::fromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
        "701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    QVERIFY(Ed25519Verify(key, QByteArray(), signature));
    // The same signature must fail once the message is no longer empty, or a verifier that accepts
    // everything would pass.
    QVERIFY(!Ed25519Verify(key, QByteArray("x"), signature));
}

void TestEd25519::agreesWithOpenssl_data()
{
    QTest::addColumn<QString>("mutation");
    // Each name is both the row's tag and the text that agreesWithOpenssl compares. A name without
    // a branch there would leave the data unchanged and test nothing new.
    for (const char* mutation : {"none", "message bit", "R bit", "S bit", "key bit", "other key", "S plus L",
                                 "S zero", "random key bytes", "random signature"})
        QTest::newRow(mutation) << QString::fromLatin1(mutation);
}

void TestEd25519::agreesWithOpenssl()
{
    QFETCH(QString, mutation);
    // Seeded from the row's name, not the clock. The keys come from OpenSSL's own generator and
    // differ between runs.
    QRandomGenerator random(qHash(mutation));
    const Key key = NewKey();
    const Key other = NewKey();
    QVERIFY(key && other);

    for (int round = 0; round < 40; ++round) {
        // The first three rounds use lengths 0, 1 and 2, the later ones 1 to 599, as the upper
        // bound is excluded.
        const qsizetype length = round < 3 ? round : random.bounded(1, 600);
        QByteArray message = RandomBytes(random, length);
        QByteArray signature = SignWith(key.get(), message);
        QByteArray publicKey = RawPublic(key.get());
        // Picks one of the 256 bits in a 32-byte half: 77 means byte 9, mask 1 << 5.
        const int bit = random.bounded(256);

        // An empty message has no bit to flip, so round 0 of this row goes on unchanged and both
        // verifiers should accept it.
        if (mutation == "message bit" && !message.isEmpty())
            message[random.bounded(int(message.size()))] ^= char(1 << random.bounded(8));
        else if (mutation == "R bit")
            signature[bit / 8] ^= char(1 << (bit % 8));
        else if (mutation == "S bit")
            signature[32 + bit / 8] ^= char(1 << (bit % 8));
        else if (mutation == "key bit")
            publicKey[bit / 8] ^= char(1 << (bit % 8));
        else if (mutation == "other key")
            publicKey = RawPublic(other.get());
        else if (mutation == "S plus L")
            signature = WithScalarPlusOrder(signature);
        else if (mutation == "S zero")
            signature.replace(32, 32, QByteArray(32, '\0'));
        else if (mutation == "random key bytes")
            publicKey = RandomBytes(random, 32);
        else if (mutation == "random signature")
            signature = RandomBytes(random, 64);

        // Asked after the change instead of assumed false, since what counts is that the two
        // verifiers agree, also on odd keys and scalars.
        const bool expected = OpensslVerifies(publicKey, message, signature);
        // Without this, a broken signing helper would make both sides refuse, and the rows would
        // agree without testing an acceptance.
        if (mutation == "none")
            QVERIFY(expected);
        QCOMPARE(Ed25519Verify(publicKey, message, signature), expected);
    }
}

void TestEd25519::keyFromPem()
{
    const Key key = NewKey();
    const QByteArray pem = Pem(key.get());
    QCOMPARE(Ed25519KeyFromPem(pem), std::optional<QByteArray>(RawPublic(key.get())));
    // A blank line in front and CR LF line ends must not change the key that is read.
    QCOMPARE(Ed25519KeyFromPem(QByteArray("\r\n") + QByteArray(pem).replace("\n", "\r\n")),
             std::optional<QByteArray>(RawPublic(key.get())));

    // Not an Ed25519 key, or not a key at all.
    EVP_PKEY* ec = nullptr;
    // An X25519 key is also 32 bytes long and differs in its algorithm identifier, so a check of
    // the length alone would let it through.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    QVERIFY(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &ec) == 1);
    EVP_PKEY_CTX_free(ctx);
    const Key x25519(ec);
    QCOMPARE(Ed25519KeyFromPem(Pem(x25519.get())), std::nullopt);
    QCOMPARE(Ed25519KeyFromPem(QByteArray()), std::nullopt);
    // The encoded header before an Ed25519 key is fixed, so this text is found whichever key was
    // made; '!' is not a base64 character.
    QCOMPARE(Ed25519KeyFromPem(QByteArray(pem).replace("MCow", "MCo!")), std::nullopt);
    // The base64 text is whole here and only the end line is missing.
    QCOMPARE(Ed25519KeyFromPem(pem.left(pem.indexOf("-----END"))), std::nullopt);
}

QTEST_GUILESS_MAIN(TestEd25519)
#include "tst_ed25519.moc"
