/*
 * Implements the vector, matrix and node arithmetic of the scene graph. A node's orientation is
 * one accumulated matrix. Each angle setter right-multiplies it by a rotation through the change
 * in that angle, so the order of setter calls shapes the result. LocalToAbsolute3D applies a
 * node's own rotation and position and then walks up through each parent, and AbsoluteToLocal3D
 * undoes the parents first. The camera overrides LocalRotation to aim at its target, and those
 * walks and Pick pick that override up.
 */
#include "Scene.h"

#include <numbers>

namespace pano {

Vec3 Vec3::Normalized() const
{
    // A zero vector has no direction and comes back unchanged, so callers test the length
    // afterwards, as the camera does.
    const double len = Length();
    if (len == 0)
        return *this;
    return {x / len, y / len, z / len};
}

void SinCosDeg(double degrees, double& s, double& c)
{
    // fmod keeps the sign, so r lies in (-360, 360), and a whole number of turns such as 720 gives
    // exactly 0.
    const double r = std::fmod(degrees, 360.0);
    if (r == 0) {
        s = 0;
        c = 1;
        return;
    }
    const double q = r / 90.0;
    // Multiples of 90 take exact table values. For example, -90 gives q = -1, and ((-1 % 4) + 4) %
    // 4 = 3 picks sin -1 and cos 0.
    if (q == std::floor(q)) {
        static constexpr double kSin[4] = {0, 1, 0, -1};
        static constexpr double kCos[4] = {1, 0, -1, 0};
        const int i = ((static_cast<int>(q) % 4) + 4) % 4;
        s = kSin[i];
        c = kCos[i];
        return;
    }
    const double rad = r * std::numbers::pi / 180.0;
    s = std::sin(rad);
    c = std::cos(rad);
}

Mat3 Mat3::RotationX(double degrees)
{
    double s, c;
    SinCosDeg(degrees, s, c);
    Mat3 r;
    r.m[1][1] = c;
    r.m[1][2] = -s;
    r.m[2][1] = s;
    r.m[2][2] = c;
    return r;
}

Mat3 Mat3::RotationY(double degrees)
{
    double s, c;
    SinCosDeg(degrees, s, c);
    Mat3 r;
    r.m[0][0] = c;
    // With s at row 0, column 2, the forward axis (0, 0, 1) maps to (s, 0, c), so positive angles
    // turn it toward +X.
    r.m[0][2] = s;
    r.m[2][0] = -s;
    r.m[2][2] = c;
    return r;
}

Mat3 Mat3::RotationZ(double degrees)
{
    double s, c;
    SinCosDeg(degrees, s, c);
    Mat3 r;
    r.m[0][0] = c;
    r.m[0][1] = -s;
    r.m[1][0] = s;
    r.m[1][1] = c;
    return r;
}

Mat3 Mat3::FromColumns(Vec3 c0, Vec3 c1, Vec3 c2)
{
    Mat3 r;
    const Vec3 cols[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        r.m[0][i] = cols[i].x;
        r.m[1][i] = cols[i].y;
        r.m[2][i] = cols[i].z;
    }
    return r;
}

Mat3 Mat3::operator*(const Mat3& b) const
{
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
}

Vec3 Mat3::operator*(Vec3 v) const
{
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Mat3 Mat3::Transposed() const
{
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[j][i];
    return r;
}

bool operator==(const Mat3& a, const Mat3& b)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (a.m[i][j] != b.m[i][j])
                return false;
    return true;
}

TNode3D::~TNode3D() = default;

void TNode3D::SetRotationAngleX(double degrees)
{
    const double delta = degrees - FAngleX;
    FAngleX = degrees;
    // Right-multiplying appends the turn in the node's current frame. Setting X to 30 and then to
    // 50 adds a further 20-degree turn, and setting X then Y gives a different orientation than
    // setting Y then X.
    if (delta != 0)
        FRotation = FRotation * Mat3::RotationX(delta);
}

void TNode3D::SetRotationAngleY(double degrees)
{
    const double delta = degrees - FAngleY;
    FAngleY = degrees;
    if (delta != 0)
        FRotation = FRotation * Mat3::RotationY(delta);
}

void TNode3D::SetRotationAngleZ(double degrees)
{
    const double delta = degrees - FAngleZ;
    FAngleZ = degrees;
    if (delta != 0)
        FRotation = FRotation * Mat3::RotationZ(delta);
}

void TNode3D::ResetRotationAngle()
{
    FRotation = Mat3::Identity();
    FAngleX = FAngleY = FAngleZ = 0;
}

Mat3 TNode3D::AbsoluteRotation() const
{
    const Mat3 local = LocalRotation();
    return FParent ? FParent->AbsoluteRotation() * local : local;
}

Vec3 TNode3D::LocalToAbsolute3D(Vec3 p) const
{
    const Vec3 inParent = FPosition + LocalRotation() * p;
    return FParent ? FParent->LocalToAbsolute3D(inParent) : inParent;
}

Vec3 TNode3D::AbsoluteToLocal3D(Vec3 p) const
{
    const Vec3 inParent = FParent ? FParent->AbsoluteToLocal3D(p) : p;
    // The transpose undoes the rotation while the matrix is orthonormal. The parent's frame is
    // removed first because LocalToAbsolute3D applies it last.
    return LocalRotation().Transposed() * (inParent - FPosition);
}

Mat3 TCamera3D::LocalRotation() const
{
    const Mat3 own = TNode3D::LocalRotation();
    if (!FTarget)
        return own;
    // The target's origin in the parent's frame decides the line of sight.
    const Vec3 target = Parent() ? Parent()->AbsoluteToLocal3D(FTarget->LocalToAbsolute3D({}))
                                 : FTarget->LocalToAbsolute3D({});
    // When the target's origin coincides with the camera there is no line of sight, so the own
    // orientation is kept.
    const Vec3 forward = (target - Position()).Normalized();
    if (forward.Length() == 0)
        return own;
    const Vec3 down{0, 1, 0};
    // With down = (0, 1, 0) and forward = (0, 0, 1), right is (1, 0, 0) and pictureDown is (0, 1,
    // 0), which gives the identity. Both come out unit length because forward and right are unit
    // vectors and perpendicular.
    Vec3 right = down.Cross(forward);
    if (right.Length() < 1e-12)
        return own; // looking straight up or down: keep the own orientation
    right = right.Normalized();
    const Vec3 pictureDown = forward.Cross(right);
    // The own rotation acts inside the aimed frame, so angles set on a targeted camera turn it
    // relative to its line of sight.
    return Mat3::FromColumns(right, pictureDown, forward) * own;
}

Vec3 TCamera3D::LocalRayDirection(double x, double y, double width, double height) const
{
    // Half the vertical angle, in radians, so ty is the half-height of the image plane at z = 1.
    // For example, 90 degrees on a 200 x 100 viewport gives ty = 1 and aspect 2, and the point
    // (200, 50) maps to (2, 0, 1).
    const double ty = std::tan(FAngleOfView * std::numbers::pi / 360.0);
    const double aspect = height > 0 ? width / height : 1.0;
    // A zero width or height aims that coordinate at the centre instead of dividing by zero.
    const double nx = width > 0 ? 2.0 * x / width - 1.0 : 0.0;
    const double ny = height > 0 ? 2.0 * y / height - 1.0 : 0.0;
    return {ty * aspect * nx, ty * ny, 1.0};
}

TRay3D TCamera3D::Pick(double x, double y, double width, double height) const
{
    const Vec3 origin = LocalToAbsolute3D({});
    const Vec3 dir = LocalToAbsoluteVector(LocalRayDirection(x, y, width, height)).Normalized();
    return {origin, dir};
}

void TTextureMaterialSource::SetTexture(const QImage& image)
{
    if (image.isNull()) {
        FTexture = QImage();
        return;
    }
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        FTexture = image; // shared, no pixel copy
        break;
    default:
        // Formats other than the two accepted 32-bit ones are converted once, here. Images with
        // alpha become premultiplied and the rest become RGB32.
        FTexture = image.convertToFormat(
            image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        break;
    }
}

} // namespace pano
