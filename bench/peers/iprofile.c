/* A plugin for qemu's user-mode emulators that counts the guest instructions a program
 * executes per translated block and, when it ends, writes one line per block start
 * address, "ADDRESS INSTRUCTIONS" (hexadecimal, decimal), to the file its argument names:
 *
 *     qemu-i386 -plugin build/peers/libiprofile.so,out=FILE PROGRAM ARGS...
 *
 * bench/peers/iprofile.py builds it, runs a program through it and sums the lines by the
 * function each address falls in (the programs are built without position-independent
 * code, so their addresses are those of the symbol table). Like icount.c it counts
 * instructions, not time, and does not move with the machine's load.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* One record per translation; a block translated again gets a record of its own, and
 * the lines are summed by address afterwards. The records are never freed: they live
 * until the program ends, when they are written. */
struct Block {
    uint64_t address;
    uint64_t instructions; /* executed, added to inline by the translated code */
    struct Block *next;
};

static struct Block *blocks;
static const char *outputPath;

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    struct Block *block = calloc(1, sizeof *block);
    if (block == NULL) abort();
    block->address = qemu_plugin_tb_vaddr(tb);
    block->next = blocks;
    blocks = block;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &block->instructions,
                                             qemu_plugin_tb_n_insns(tb));
}

static void ended(qemu_plugin_id_t id, void *userdata) {
    (void)id;
    (void)userdata;
    FILE *out = fopen(outputPath, "w");
    if (out == NULL) {
        perror(outputPath);
        return;
    }
    for (const struct Block *block = blocks; block != NULL; block = block->next) {
        if (block->instructions != 0)
            fprintf(out, "%llx %llu\n", (unsigned long long)block->address, (unsigned long long)block->instructions);
    }
    fclose(out);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t *info,
                                                               int argc, char **argv) {
    (void)info;
    if (argc != 1 || strncmp(argv[0], "out=", 4) != 0 || argv[0][4] == '\0') {
        fprintf(stderr, "iprofile: name the output file, as out=FILE\n");
        return 1;
    }
    outputPath = argv[0] + 4;
    qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
    qemu_plugin_register_atexit_cb(id, ended, NULL);
    return 0;
}
