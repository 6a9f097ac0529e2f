/*
 * Verifies Ed25519 signatures and takes the raw public key out of a PEM text. Verification refuses
 * wrong lengths and out-of-range scalars, decodes the key as a negated point, hashes R, key and
 * message to a scalar, and compares the encoding of a sum of two scalar multiples with R. Beneath
 * it lie field arithmetic on limbs and point arithmetic built on that. The curve constants are
 * computed on first use and shared from then on.
 */
#include "ed25519.h"

#include <QCryptographicHash>

#include <array>
#include <cstdint>

namespace {

// Field elements mod 2^255 - 19 in sixteen limbs of 16 bits, with room in
// each 64-bit limb for the carries of one multiplication.
using Fe = std::array<int64_t, 16>;
// A point in extended coordinates (X, Y, Z, T), x = X/Z, y = Y/Z, xy = T/Z.
using Point = std::array<Fe, 4>;
using Bytes32 = std::array<uint8_t, 32>;

constexpr Fe kZero{};
constexpr Fe kOne{1};

// Moves what exceeds 16 bits in each limb to the next one, and from the last back to the first.
// The 2^16 added first is undone by c - 1, so negative limbs work too: -1 becomes 65535 and takes
// 1 from its neighbour. One pass can leave limbs too wide, so callers repeat it.
void Carry(Fe& o)
{
    for (int i = 0; i < 16; ++i) {
        o[i] += int64_t(1) << 16;
        const int64_t c = o[i] >> 16;
        if (i < 15)
            o[i + 1] += c - 1;
        else
            o[0] += 38 * (c - 1); // 2^256 = 38 mod p
        o[i] -= c * 65536;
    }
}

// Limbs are not carried here or in Sub, so they may end up wider than 16 bits or negative; Mul and
// Pack bring them back.
Fe Add(const Fe& a, const Fe& b)
{
    Fe o;
    for (int i = 0; i < 16; ++i)
        o[i] = a[i] + b[i];
    return o;
}

Fe Sub(const Fe& a, const Fe& b)
{
    Fe o;
    for (int i = 0; i < 16; ++i)
        o[i] = a[i] - b[i];
    return o;
}

Fe Mul(const Fe& a, const Fe& b)
{
    std::array<int64_t, 31> t{};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            t[i + j] += a[i] * b[j];
    // Limb i + 16 weighs 2^256 times limb i, so it folds down with factor 38. Limb 15 has no
    // partner, as the highest index is 30.
    for (int i = 0; i < 15; ++i)
        t[i] += 38 * t[i + 16];
    Fe o;
    for (int i = 0; i < 16; ++i)
        o[i] = t[i];
    Carry(o);
    Carry(o);
    return o;
}

Fe Square(const Fe& a)
{
    return Mul(a, a);
}

// The unique representative below p, little-endian.
Bytes32 Pack(const Fe& n)
{
    Fe t = n;
    Carry(t);
    Carry(t);
    Carry(t);
    // The value is now below 2^256 = 2p + 38, so p may have to come off twice. Each pass puts t -
    // p in m, limb by limb with borrows, and keeps it only if the top limb did not borrow. A value
    // of exactly p thus packs as zero.
    for (int pass = 0; pass < 2; ++pass) {
        Fe m;
        m[0] = t[0] - 0xffed;
        for (int i = 1; i < 15; ++i) {
            m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
            m[i - 1] &= 0xffff;
        }
        m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
        const bool borrow = (m[15] >> 16) & 1;
        m[14] &= 0xffff;
        if (!borrow)
            t = m;
    }
    Bytes32 o;
    for (int i = 0; i < 16; ++i) {
        o[2 * i] = uint8_t(t[i] & 0xff);
        o[2 * i + 1] = uint8_t((t[i] >> 8) & 0xff);
    }
    return o;
}

Fe Unpack(const uint8_t* n)
{
    Fe o;
    for (int i = 0; i < 16; ++i)
        o[i] = n[2 * i] + (int64_t(n[2 * i + 1]) << 8);
    // The top bit of an encoded point is the sign of x, not part of y.
    o[15] &= 0x7fff;
    return o;
}

bool Equal(const Fe& a, const Fe& b)
{
    return Pack(a) == Pack(b);
}

int Parity(const Fe& a)
{
    return Pack(a)[0] & 1;
}

// a^(p-2) = 1/a.
Fe Invert(const Fe& a)
{
    Fe c = a;
    // Square-and-multiply from the top: p - 2 = 2^255 - 21 has every bit set but 2 and 4, and c =
    // a already stands for bit 254. Zero gives zero.
    for (int bit = 253; bit >= 0; --bit) {
        c = Square(c);
        if (bit != 2 && bit != 4)
            c = Mul(c, a);
    }
    return c;
}

// a^((p-5)/8), the heart of the square root.
Fe Pow2523(const Fe& a)
{
    Fe c = a;
    // The exponent is 2^252 - 3, with every bit set but bit 1; c = a stands for bit 251.
    for (int bit = 250; bit >= 0; --bit) {
        c = Square(c);
        if (bit != 1)
            c = Mul(c, a);
    }
    return c;
}

Fe Small(int64_t value)
{
    Fe o{};
    o[0] = value;
    return o;
}

struct Constants
{
    Fe d;      // -121665/121666
    Fe d2;     // 2d
    Fe sqrtM1; // sqrt(-1) = 2^((p-1)/4)
    Point base;
};

bool DecodeNegated(Point& r, const uint8_t* encoded, const Constants& k);

Constants MakeConstants()
{
    Constants k;
    k.d = Mul(Sub(kZero, Small(121665)), Invert(Small(121666)));
    k.d2 = Add(k.d, k.d);
    // (p-1)/4 = 2^253 - 5: every bit set but bit 2.
    Fe c = kOne;
    for (int bit = 252; bit >= 0; --bit) {
        c = Square(c);
        if (bit != 2)
            c = Mul(c, Small(2));
    }
    k.sqrtM1 = c;
    // The base point's encoding is y = 4/5 with an even x.
    Bytes32 encoded;
    encoded.fill(0x66);
    encoded[0] = 0x58;
    Point negated;
    // Decoding reads k.d and k.sqrtM1, so both must be set before this. It yields the negated base
    // point; flipping X and T below turns it back.
    DecodeNegated(negated, encoded.data(), k);
    k.base = negated;
    k.base[0] = Sub(kZero, negated[0]);
    k.base[3] = Sub(kZero, negated[3]);
    return k;
}

// A function-local static is initialised once, even if several threads get here first together.
const Constants& K()
{
    static const Constants constants = MakeConstants();
    return constants;
}

// The same formulas serve for doubling and for the neutral element, so ScalarMult needs no special
// cases. It may pass p as q as well: nothing of q is read after the first write to p.
void AddPoint(Point& p, const Point& q, const Constants& k)
{
    const Fe a = Mul(Sub(p[1], p[0]), Sub(q[1], q[0]));
    const Fe b = Mul(Add(p[0], p[1]), Add(q[0], q[1]));
    const Fe c = Mul(Mul(p[3], q[3]), k.d2);
    Fe d = Mul(p[2], q[2]);
    d = Add(d, d);
    const Fe e = Sub(b, a);
    const Fe f = Sub(d, c);
    const Fe g = Add(d, c);
    const Fe h = Add(b, a);
    p[0] = Mul(e, f);
    p[1] = Mul(h, g);
    p[2] = Mul(g, f);
    p[3] = Mul(e, h);
}

// [s]q, s a 32-byte little-endian scalar.
Point ScalarMult(const Point& q, const uint8_t* s, const Constants& k)
{
    // Starts at the neutral element, then doubles for each bit and adds q where the bit is set.
    // For s = 5 the last three rounds give q, 2q and 4q + q.
    Point p{kZero, kOne, kOne, kZero};
    for (int i = 255; i >= 0; --i) {
        AddPoint(p, p, k);
        if ((s[i / 8] >> (i & 7)) & 1)
            AddPoint(p, q, k);
    }
    return p;
}

Bytes32 Encode(const Point& p)
{
    const Fe zi = Invert(p[2]);
    const Fe x = Mul(p[0], zi);
    const Fe y = Mul(p[1], zi);
    Bytes32 r = Pack(y);
    // y is below 2^255, so the top bit is free to hold the parity of x.
    r[31] ^= uint8_t(Parity(x) << 7);
    return r;
}

// The point whose encoding is given, negated (which the check needs); false
// when the encoding names no point.
bool DecodeNegated(Point& r, const uint8_t* encoded, const Constants& k)
{
    r[2] = kOne;
    r[1] = Unpack(encoded);
    // The curve equation gives x^2 = (y^2 - 1) / (d y^2 + 1); num and den become its two parts.
    Fe num = Square(r[1]);
    Fe den = Mul(num, k.d);
    num = Sub(num, r[2]);
    den = Add(r[2], den);

    const Fe den2 = Square(den);
    const Fe den4 = Square(den2);
    const Fe den6 = Mul(den4, den2);
    // The candidate root is num den^3 (num den^7)^((p-5)/8), which needs no separate inversion.
    Fe t = Mul(Mul(den6, num), den);
    t = Pow2523(t);
    t = Mul(Mul(Mul(t, num), den), den);
    r[0] = Mul(t, den);

    Fe check = Mul(Square(r[0]), den);
    // If num/den is a square, the candidate squares to it or to its negative, and the factor
    // sqrt(-1) mends the second case. If the next check fails too, no x belongs to this y.
    if (!Equal(check, num))
        r[0] = Mul(r[0], k.sqrtM1);
    check = Mul(Square(r[0]), den);
    if (!Equal(check, num))
        return false;
    // x and p - x differ in parity, so equal parity means the encoded x was found, and it is
    // swapped for its negative. T must be computed after this.
    if (Parity(r[0]) == (encoded[31] >> 7))
        r[0] = Sub(kZero, r[0]);
    r[3] = Mul(r[0], r[1]);
    return true;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<int64_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// x (64 little-endian bytes, one per limb) mod L.
Bytes32 ReduceModOrder(std::array<int64_t, 64> x)
{
    // Clears the high bytes from the top. 16L is 2^256 plus a small rest, so taking x[i] times
    // 16L, shifted by i - 32 bytes, cancels x[i] and alters only lower limbs.
    for (int i = 63; i >= 32; --i) {
        int64_t carry = 0;
        int j = i - 32;
        for (; j < i - 12; ++j) {
            x[j] += carry - 16 * x[i] * kOrder[j - (i - 32)];
            // Adding 128 rounds the carry, which keeps limbs within -128..127.
            carry = (x[j] + 128) >> 8;
            x[j] -= carry * 256;
        }
        x[j] += carry;
        x[i] = 0;
    }
    int64_t carry = 0;
    for (int j = 0; j < 32; ++j) {
        // x[31] >> 4 counts the multiples of 2^252 left, and that many times L is taken off.
        x[j] += carry - (x[31] >> 4) * kOrder[j];
        carry = x[j] >> 8;
        x[j] &= 255;
    }
    // If that went below zero, carry is -1 and this adds L back.
    for (int j = 0; j < 32; ++j)
        x[j] -= carry * kOrder[j];
    Bytes32 r;
    for (int i = 0; i < 32; ++i) {
        x[i + 1] += x[i] >> 8;
        r[i] = uint8_t(x[i] & 255);
    }
    return r;
}

// S < L, so that one signature has one form only.
bool IsCanonicalScalar(const uint8_t* s)
{
    // The most significant byte that differs decides.
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kOrder[i])
            return s[i] < kOrder[i];
    }
    return false; // equal to L
}

const uint8_t* Data(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

} // namespace

std::optional<QByteArray> Ed25519KeyFromPem(const QByteArray& pem)
{
    static const QByteArray begin = "-----BEGIN PUBLIC KEY-----";
    static const QByteArray end = "-----END PUBLIC KEY-----";
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = pem.indexOf(end);
    if (from < 0 || to < from)
        return std::nullopt;
    // Line breaks must go first, because the strict decoding below fails on them.
    const QByteArray body =
        pem.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', "");
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (32 bytes) }.
    static const QByteArray prefix = QByteArray::fromHex("302a300506032b6570032100");
    if (!decoded || decoded.decoded.size() != prefix.size() + 32 || !decoded.decoded.startsWith(prefix))
        return std::nullopt;
    return decoded.decoded.mid(prefix.size());
}

bool Ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const uint8_t* r = Data(signature);
    const uint8_t* s = r + 32;
    if (!IsCanonicalScalar(s))
        return false;
    const Constants& k = K();
    Point negatedKey;
    if (!DecodeNegated(negatedKey, Data(publicKey), k))
        return false;

    QCryptographicHash sha512(QCryptographicHash::Sha512);
    sha512.addData(QByteArrayView(signature.constData(), 32));
    sha512.addData(publicKey);
    sha512.addData(message);
    const QByteArray digest = sha512.result();
    std::array<int64_t, 64> wide;
    // Without the cast, digest bytes above 127 would become negative where char is signed.
    for (int i = 0; i < 64; ++i)
        wide[i] = uint8_t(digest[i]);
    const Bytes32 h = ReduceModOrder(wide);

    // [S]B - [h]A must be R.
    Point check = ScalarMult(negatedKey, h.data(), k);
    // The key was decoded negated, so the subtraction becomes an addition.
    AddPoint(check, ScalarMult(k.base, s, k), k);
    const Bytes32 encoded = Encode(check);
    for (int i = 0; i < 32; ++i)
        if (encoded[i] != r[i])
            return false;
    return true;
}
