// The native call interface: the tables of host functions that module code
// calls by index, and the helpers through which natives cross between an
// instance's memory and the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Instance;
struct RunContext;

typedef uint64_t (*Native)(Instance* instance, int32_t argument_count, const uint64_t* arguments);

enum { NATIVE_TABLE_SIZE = 65535 };

// The host functions one host's runs call by index. The host owns it and
// builds it before any run starts; from then on it is only read, so every
// run of that host, on any thread, may share it (each run keeps a pointer).
// Two hosts in one process (the client's world and a server's sessions)
// each build their own.
struct NativeTable {
    std::vector<Native> slots;
};

// Index of the added native; 0 with code 10 when the table is full.
int native_table_add(NativeTable* table, Native native);
// The number of natives; 0 for no table.
int native_table_size(const NativeTable* table);
// Clears the code, then calls native index of the table (already checked by
// the caller).
uint64_t call_native(const NativeTable* table, int index, Instance* instance,
                     int32_t argument_count, const uint64_t* arguments);

int32_t arg_int(uint64_t value);
uint8_t arg_byte(uint64_t value);
double arg_float32(uint64_t value);
double arg_float64(uint64_t value);
// Host pointer to memory[address] when address + length lies in memory;
// none with code 5 otherwise; none without a code for the value 0.
uint8_t* arg_pointer(Instance* instance, uint64_t address, uint64_t length);
char* arg_string(Instance* instance, uint64_t address);
int32_t arg_code_offset(Instance* instance, uint64_t value);

uint64_t vm_address(Instance* instance, const void* pointer);
int vm_contains(Instance* instance, const void* pointer);
uint8_t* vm_alloc(Instance* instance, int32_t size);
int vm_free(Instance* instance, const void* pointer);
int32_t vm_block_size(Instance* instance, const void* pointer);
uint64_t vm_load_value(Instance* instance, const void* bytes, int n);
void vm_store_value(Instance* instance, void* buffer, uint64_t value, int n);

uint64_t result_int(int32_t value);
uint64_t result_char(uint8_t value);
uint64_t result_value(uint32_t low, uint32_t high);
uint64_t result_float32(double value);
uint64_t result_float64(double value);

int set_user_slot(Instance* instance, int index, uint32_t value);
uint32_t get_user_slot(Instance* instance, int index);
RunContext* get_run_context(Instance* instance);
int register_exit_offset(Instance* instance, uint64_t code_offset);

// The exit-handler hook and the table's placeholder: does nothing, returns 0.
uint64_t run_exit_handler(Instance* instance, int32_t argument_count, const uint64_t* arguments);
