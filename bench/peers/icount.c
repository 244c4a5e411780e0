/* A plugin for qemu's user-mode emulators that counts the guest instructions a program
 * executes and prints the count on standard error when it ends:
 *
 *     qemu-i386 -plugin build/peers/libicount.so PROGRAM ARGS...
 *
 * bench/peers/shipped.py builds it and runs the x86_64 and the i686 zipcheck through it:
 * the count does not depend on the machine's load, and it is the one measure of the
 * 32-bit program on a kernel that cannot run 32-bit programs. It is not time: an
 * instruction that waits for memory counts as one, and so does each step of a
 * `rep movsb` copy.
 */
#include <stdio.h>

#include "qemu_plugin_api.h"

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* zipcheck is single-threaded: one counter, added to inline by the translated code. */
static uint64_t instructions;

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t count = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &instructions, count);
}

static void ended(qemu_plugin_id_t id, void *userdata) {
    (void)id;
    (void)userdata;
    fprintf(stderr, "icount: instructions %llu\n", (unsigned long long)instructions);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t *info,
                                                               int argc, char **argv) {
    (void)info;
    (void)argc;
    (void)argv;
    qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
    qemu_plugin_register_atexit_cb(id, ended, NULL);
    return 0;
}
