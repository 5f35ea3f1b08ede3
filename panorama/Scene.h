#pragma once

// A small 3D scene graph for the panorama: nodes with rotation angles that
// compose in the order they are set, a camera aimed at a target, a textured
// sphere, and ray picking through a viewport point.
//
// Coordinates: X to the right, Y down, Z forward (away from the viewer), all in
// scene units; angles in degrees. With these axes a positive Y rotation turns
// the forward axis toward +X (to the right, clockwise seen from above), a
// positive X rotation tilts it up (toward -Y), and a positive Z rotation turns
// +X toward +Y (clockwise on screen).

#include <QImage>
#include <cmath>

namespace pano {

struct Vec3
{
    double x = 0;
    double y = 0;
    double z = 0;

    friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
    friend bool operator==(Vec3 a, Vec3 b) = default;
    double Dot(Vec3 b) const { return x * b.x + y * b.y + z * b.z; }
    Vec3 Cross(Vec3 b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
    double Length() const { return std::sqrt(Dot(*this)); }
    Vec3 Normalized() const;
};

/// Row-major 3 x 3 matrix; applied to column vectors.
struct Mat3
{
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    static Mat3 Identity() { return {}; }
    static Mat3 RotationX(double degrees);
    static Mat3 RotationY(double degrees);
    static Mat3 RotationZ(double degrees);
    /// The matrix whose columns are the given axes.
    static Mat3 FromColumns(Vec3 c0, Vec3 c1, Vec3 c2);

    Mat3 operator*(const Mat3& b) const;
    Vec3 operator*(Vec3 v) const;
    Mat3 Transposed() const;
    Vec3 Column(int i) const { return {m[0][i], m[1][i], m[2][i]}; }
    friend bool operator==(const Mat3& a, const Mat3& b);
};

/// Sine and cosine of an angle in degrees; exact at multiples of 90 so that a
/// quarter turn leaves no rounding noise in the axes it swaps.
void SinCosDeg(double degrees, double& s, double& c);

/// A node of the scene: a position in its parent and an orientation built from
/// successive rotations. Setting a rotation angle rotates the node further about
/// its own current axis by the difference to the previous value of that angle.
class TNode3D
{
public:
    explicit TNode3D(TNode3D* parent = nullptr) : FParent(parent) {}
    virtual ~TNode3D();
    TNode3D(const TNode3D&) = delete;
    TNode3D& operator=(const TNode3D&) = delete;

    TNode3D* Parent() const { return FParent; }
    void SetParent(TNode3D* parent) { FParent = parent; }

    Vec3 Position() const { return FPosition; }
    void SetPosition(Vec3 p) { FPosition = p; }
    void SetPositionX(double v) { FPosition.x = v; }
    void SetPositionY(double v) { FPosition.y = v; }
    void SetPositionZ(double v) { FPosition.z = v; }

    double RotationAngleX() const { return FAngleX; }
    double RotationAngleY() const { return FAngleY; }
    double RotationAngleZ() const { return FAngleZ; }
    void SetRotationAngleX(double degrees);
    void SetRotationAngleY(double degrees);
    void SetRotationAngleZ(double degrees);
    /// Back to no rotation; all three angles read 0.
    void ResetRotationAngle();

    /// Orientation in the parent's frame.
    virtual Mat3 LocalRotation() const { return FRotation; }
    /// Orientation in absolute (scene) coordinates.
    Mat3 AbsoluteRotation() const;
    Vec3 LocalToAbsolute3D(Vec3 p) const;
    Vec3 AbsoluteToLocal3D(Vec3 p) const;
    /// A direction (no translation) from local to absolute coordinates.
    Vec3 LocalToAbsoluteVector(Vec3 v) const { return AbsoluteRotation() * v; }

    bool Locked = true;
    bool Stored = false;

private:
    TNode3D* FParent;
    Vec3 FPosition;
    Mat3 FRotation;
    double FAngleX = 0;
    double FAngleY = 0;
    double FAngleZ = 0;
};

/// An invisible node used as a pivot.
class TDummy : public TNode3D
{
public:
    using TNode3D::TNode3D;
};

/// A ray in absolute coordinates; Direction has length 1.
struct TRay3D
{
    Vec3 Origin;
    Vec3 Direction;
};

/// A perspective camera aimed at a target node. Its local axes are X to the right
/// of the picture, Y down the picture, Z the line of sight. AngleOfView is the
/// vertical angle of view, in degrees.
class TCamera3D : public TNode3D
{
public:
    using TNode3D::TNode3D;

    TNode3D* Target() const { return FTarget; }
    void SetTarget(TNode3D* target) { FTarget = target; }
    double AngleOfView() const { return FAngleOfView; }
    void SetAngleOfView(double degrees) { FAngleOfView = degrees; }

    /// The own rotation combined with the turn that aims the line of sight at the
    /// target (with the picture's down axis kept in the plane of the parent's Y).
    Mat3 LocalRotation() const override;

    /// The ray through the point (x, y) of a viewport of the given size, where
    /// (0, 0) is the top-left corner and (width, height) the bottom-right one.
    TRay3D Pick(double x, double y, double width, double height) const;
    /// Camera-local direction (not normalised, z = 1) through that point.
    Vec3 LocalRayDirection(double x, double y, double width, double height) const;

    bool WriteDepth = true;

private:
    TNode3D* FTarget = nullptr;
    double FAngleOfView = 50;
};

/// What a sphere is painted with: a 32-bit photo shared with its owner (never
/// copied per frame) and whether it is mirrored left to right.
class TTextureMaterialSource
{
public:
    /// Stores the photo; 32-bit formats are shared, others converted once.
    void SetTexture(const QImage& image);
    const QImage& Texture() const { return FTexture; }
    /// The mirror is a flag of the lookup rather than a mirrored copy of the photo.
    bool FlipHorizontal() const { return FFlipHorizontal; }
    void SetFlipHorizontal(bool flip) { FFlipHorizontal = flip; }
    void FlipTextureHorizontal() { FFlipHorizontal = !FFlipHorizontal; }

    bool Stored = false;

private:
    QImage FTexture;
    bool FFlipHorizontal = false;
};

/// A sphere centred on its node's origin, seen from inside when TwoSide is set.
/// Its photo is wrapped equirectangularly: the photo's centre column lies along
/// the node's +Z axis and, unflipped, longitudes grow from +Z toward -X as seen
/// from outside (the usual outside-facing wrap); the photo's top row is -Y.
class TSphere3D : public TNode3D
{
public:
    using TNode3D::TNode3D;

    double Width = 1;
    double Height = 1;
    double Depth = 1;
    int SubdivisionsAxes = 16;
    int SubdivisionsHeight = 12;
    bool TwoSide = false;
    bool HitTest = true;
    bool ZWrite = true;
    TTextureMaterialSource* MaterialSource = nullptr;

    double Radius() const { return Width / 2; }
};

} // namespace pano
