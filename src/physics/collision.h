// Collision detection between triangle surfaces.
//
// One world of collision objects, used by one thread at a time (the caller
// holds the collision lock). Objects are triangle surfaces, not solids: a box
// wholly inside another does not touch it, while surfaces that merely touch
// (faces in one plane, an edge on a face) intersect. Each object has the
// client's integer id, an immutable shape and a rigid placement.
//
// Responses decide which intersecting pairs are reported and how:
// - the default response (witnessed) applies to every pair without another;
// - an object response (simple) overrides the default for every pair that
//   contains the object;
// - a pair marked "no response" is never tested.
// Responses are kept per id: replacing an object under the same id keeps
// them, deleting the id drops them.
//
// Responses are called from inside collision_test and must not call back
// into this interface.
#pragma once

#include "physics/vecmat.h"

// A triangle-mesh shape. Immutable once ended; a handle stays valid until
// collision_free_shape.
struct CollisionShape;

// What a witnessed response learns about a pair, computed at the objects'
// previous placements (see collision_proceed): where the two were apart
// there, their nearest points; where they already intersected, a point
// common to two of their triangles (difference 0) or, when rounding finds
// none, a point of one triangle and its projection on the other's plane.
// Either way each point lies on the plane of one of its own object's triangles.
struct CollisionWitness {
    Vector point1;      // on object 1, in object 1's own coordinates
    Vector point2;      // on object 2, in object 2's own coordinates
    Vector difference;  // point1 - point2, both in world coordinates
};

typedef void (*CollisionSimpleResponse)(void* client_data, int id1, int id2);
typedef void (*CollisionWitnessedResponse)(void* client_data, int id1, int id2,
                                           const CollisionWitness* witness);

// Shapes. Triangles go to the shape given until it is ended. nullptr / false
// when out of memory, or when the shape is already ended.
CollisionShape* collision_begin_shape();
bool collision_add_triangle(CollisionShape* shape, const Vector* a, const Vector* b,
                            const Vector* c);
bool collision_end_shape(CollisionShape* shape);
// Its maker is done with the shape: the handle is no longer valid, and the
// shape's memory goes once no object uses it (an object made with it keeps
// it until that object is deleted or given another shape).
void collision_free_shape(CollisionShape* shape);

// Creates an object with an ended shape and selects it; an object already
// under the id is replaced (its responses stay). A new object sits at the
// identity until placed, and its first placement is also its previous one.
// false (nothing changed) for a null or unfinished shape.
bool collision_create_object(int id, CollisionShape* shape);
// false, and the selection stays as it was, when the id has no object.
bool collision_select_object(int id);
// Asks for the object's record ahead of its selection and placement, so
// that a batch of placements for thousands of objects waits for memory less:
// changes nothing.
void collision_prefetch_object(int id);
// Places the selected object: the upper-left 3 x 3 block is the basis,
// m[12..14] the origin. Placements are rigid: the basis is orthonormalised
// (x axis kept, y made square to it, z = x cross y), so a scale, shear or
// mirroring is dropped. false (placement unchanged) when nothing is selected,
// the basis has no usable x or y axis, or a value is not finite.
bool collision_set_placement(const Matrix* placement);
// Deletes the object with its object response and every pair response that
// names it. false, changing nothing, for an id without an object.
bool collision_delete_object(int id);

// A null callback clears the response.
void collision_set_default_response(CollisionWitnessedResponse response, void* client_data);
void collision_clear_default_response();
// Responses need an existing object: false otherwise. When both objects of a
// pair have one, the first object's response is called.
bool collision_set_object_response(int id, CollisionSimpleResponse response, void* client_data);
void collision_clear_object_response(int id);
bool collision_set_pair_no_response(int id1, int id2);

// Tests every pair, at the current placements, that has a response; calls
// the response of each intersecting pair (in an order of the two objects
// that the test chooses) and returns how many were called.
int collision_test();
// Every object's current placement becomes its previous one.
void collision_proceed();
