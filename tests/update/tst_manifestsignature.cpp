// The manifest's signature check, on every platform with the system's own
// crypto library, against keys and signatures made once with openssl:
//   openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.key
//   openssl dgst -sha256 -sign k.key -out manifest.sig manifest
#include "installerverifier.h"

#include <QTest>

namespace {

// The signatures cover these exact bytes, so a change to even one character or line end here means
// making all of them again.
const QByteArray kManifest = "version=1.02\nsize=4096\n"
                             "sha256=50d10773d85690ff733dbf8b9f4374830829c1ff325cbb720e5ce15be81538a4\n";

// The key that most rows check against, on the P-256 curve. Only public keys are kept here, so a
// new signature needs a new key pair as well.
const QByteArray kPublisherKey = "-----BEGIN PUBLIC KEY-----\n"
                                 "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEGLQS8ASu+EsYaI8Wdr69l3F3lbPw\n"
                                 "hVAdYegTYhcdUigE2yHU/QKucXYNKuBRgbB8BVS9deec9SNkkfbFItmq7Q==\n"
                                 "-----END PUBLIC KEY-----\n";
const QByteArray kForeignKey = "-----BEGIN PUBLIC KEY-----\n"
                               "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEPDwPCzJXcorJPkvFZi0xwWYVVfwI\n"
                               "ebEF4Z6TOrm5esVW4vtQlxpKPhkakjJ7Ymey3gSbpdcnY7IbKWoCfCxAOQ==\n"
                               "-----END PUBLIC KEY-----\n";
// An EC key like the two above, but on a larger curve, so the algorithm alone does not tell them
// apart; the curve has to be looked at.
const QByteArray kP384Key = "-----BEGIN PUBLIC KEY-----\n"
                            "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEUYUCr3yKRJE7SlZBe6rbrUg+aKORxMsT\n"
                            "M7DwJxKDYmDkoWFJzs0z4KB8OSjIcsJQvVSaE1eU38+AAk0MboGeXctvkZt27D2P\n"
                            "0PZA18J9NzK1YI5Z+pyHeJBBMhHXjWH0\n"
                            "-----END PUBLIC KEY-----\n";
const QByteArray kEd25519Key = "-----BEGIN PUBLIC KEY-----\n"
                               "MCowBQYDK2VwAyEAPhIGjS/vMav1cUzajkhYNW1zs3zpE2vu5WlCHgNaAqU=\n"
                               "-----END PUBLIC KEY-----\n";

// r and s of the publisher's signature, big-endian.
const QByteArray kR = "5537e9520f4ff172a9bccaa24c0788b7edb405cdf4a3a7a2d769bdff8efec9fc";
const QByteArray kS = "2a767cd8c4503ad1e3f40fb2a2d79397c91a6ddbf989643c2a18f481487c7767";
// DER by hand: each number has 2 bytes of header and 32 of value, so the sequence holds 68 bytes,
// 0x44. Both numbers start below 0x80 and need no leading zero. kR and kS must stay defined above,
// because objects at file scope are built in the order they are written.
const QByteArray kPublisherSignature = QByteArray::fromHex("3044"
                                                           "0220" +
                                                           kR + "0220" + kS);
// s has its top bit set, so DER gives it a leading zero byte.
const QByteArray kForeignSignature = QByteArray::fromHex(
    "3045022065fce821d3e54e231bc42643677b3b80fcca9eab55c5a7a0beeee9a406af2ed4022100b4a81ccd1fbc7"
    "6eeb1f167eb07baecf4fa82316f96718a681b1859e478c605e4");
// A sequence of 101 bytes, 0x65: r takes 2 + 49 with its leading zero byte, s takes 2 + 48.
const QByteArray kP384Signature = QByteArray::fromHex(
    "3065023100be74dce03aa8409ca2f025b6983e09a9a17d29530c2c60d55fb279a84b7d7cb1533459bcac7d8b86a9c"
    "716da7bd6230a02305e6f12183ef755a1d3cefbffa439407d48cd0626d50b9497f7e78328ae7b4ccaca32eb8ba80b"
    "76117c9263076c766457");
// 64 raw bytes, not DER, as Ed25519 signatures have no inner structure.
const QByteArray kEd25519Signature = QByteArray::fromHex(
    "6a375e65c67f1a1cb2b271504d11940f785d40144b645f1b1aef8bf060c8bfa0723fb2511d7d8eed8a2bc32158e6c6"
    "8914e9196f55e54c31c4bc0980e7404f0e");

} // namespace

class TestManifestSignature : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

void TestManifestSignature::check_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("accepted");

    QByteArray altered = kManifest;
    // Keeps the length the same, so only the content can give the change away.
    altered.replace("1.02", "1.03");
    QByteArray flipped = kPublisherSignature;
    // Turns the last byte from 0x67 into 0x66. The DER stays well formed, so the refusal has to
    // come from the signature calculation and not from parsing.
    flipped[flipped.size() - 1] = char(flipped.back() ^ 1);

    QTest::newRow("publisher's signature") << kPublisherKey << kManifest << kPublisherSignature << true;
    // Line ends in the key file do not matter, while in the manifest they do, as a later row
    // checks.
    QTest::newRow("key with CR LF lines")
        << QByteArray(kPublisherKey).replace("\n", "\r\n") << kManifest << kPublisherSignature << true;
    // Shows that the foreign signature is good in itself, so that its refusal under the
    // publisher's key can only be due to the key.
    QTest::newRow("foreign key's own signature") << kForeignKey << kManifest << kForeignSignature << true;
    QTest::newRow("manifest altered") << kPublisherKey << altered << kPublisherSignature << false;
    QTest::newRow("manifest with CR LF")
        << kPublisherKey << QByteArray(kManifest).replace("\n", "\r\n") << kPublisherSignature << false;
    QTest::newRow("signed by another key") << kPublisherKey << kManifest << kForeignSignature << false;
    QTest::newRow("one bit of s flipped") << kPublisherKey << kManifest << flipped << false;
    // The sequence still announces 68 bytes, but only 67 follow.
    QTest::newRow("signature cut short")
        << kPublisherKey << kManifest << kPublisherSignature.chopped(1) << false;
    // The same two numbers as in the accepted signature, as 64 bytes without DER headers; only the
    // encoding is wrong.
    QTest::newRow("r and s raw instead of DER")
        << kPublisherKey << kManifest << QByteArray::fromHex(kR + kS) << false;
    // Still valid DER, as both numbers have the same length, so it must fail in the calculation.
    QTest::newRow("r and s swapped") << kPublisherKey << kManifest
                                     << QByteArray::fromHex("3044"
                                                            "0220" +
                                                            kS + "0220" + kR)
                                     << false;
    QTest::newRow("empty signature") << kPublisherKey << kManifest << QByteArray() << false;
    // 1,048,576 bytes of the character '0'. That is 0x30, the tag of a DER sequence, so the first
    // byte alone does not give it away.
    QTest::newRow("huge signature") << kPublisherKey << kManifest << QByteArray(1 << 20, '0') << false;
    // Key and signature belong together in this row and the next, so the refusal is expected for
    // the kind of key, not for a mismatch.
    QTest::newRow("P-384 key with its own signature") << kP384Key << kManifest << kP384Signature << false;
    QTest::newRow("Ed25519 key with its own signature")
        << kEd25519Key << kManifest << kEd25519Signature << false;
    QTest::newRow("no key") << QByteArray() << kManifest << kPublisherSignature << false;
    // '!' is not a base64 character, so the key cannot be decoded as it stands.
    QTest::newRow("key damaged") << QByteArray(kPublisherKey).replace("MFkw", "MF!w") << kManifest
                                 << kPublisherSignature << false;
    QTest::newRow("key cut before its end line")
        << kPublisherKey.left(kPublisherKey.indexOf("-----END")) << kManifest << kPublisherSignature << false;
}

void TestManifestSignature::check()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, signature);
    QFETCH(bool, accepted);

    // Builds a new verifier for each row, so a bad key in one row cannot affect the next.
    QCOMPARE(ManifestVerifier(key).ManifestSigned(manifest, signature), accepted);
}

QTEST_GUILESS_MAIN(TestManifestSignature)
#include "tst_manifestsignature.moc"
