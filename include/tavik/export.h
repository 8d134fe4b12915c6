#pragma once
// Marks the entry points that libtavik_physics.so exports; everything else in it stays hidden.
#define TAVIK_API __attribute__((visibility("default")))
