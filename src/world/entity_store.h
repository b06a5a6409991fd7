// Where entity records live: in chunks, each record handed out from the
// first chunk with room, so that the records of a world made in one go lie
// in order and later ones fill the holes deletions leave. The motion step
// walks every record every tick; records scattered over the heap (as a
// second world finds it) leave the caches' reach at a few thousand entities.
#pragma once

struct Entity;

// A default-constructed record; none when out of memory.
Entity* entity_store_new();
// Destroys the record and gives its room back; a chunk left empty is freed.
void entity_store_delete(Entity* entity);
