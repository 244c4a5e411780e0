// Reads every entry of a ZIP package to its end, as a Go program checking a package
// would: archive/zip checks each entry's size and CRC-32 when its data end.
package main

import (
	"archive/zip"
	"fmt"
	"io"
	"os"
)

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: goread PACKAGE")
		os.Exit(2)
	}
	r, err := zip.OpenReader(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer r.Close()
	buffer := make([]byte, 64<<10)
	var total int64
	for _, f := range r.File {
		rc, err := f.Open()
		if err != nil {
			fmt.Fprintln(os.Stderr, f.Name+":", err)
			os.Exit(1)
		}
		n, err := io.CopyBuffer(struct{ io.Writer }{io.Discard}, rc, buffer)
		rc.Close()
		if err != nil {
			fmt.Fprintln(os.Stderr, f.Name+":", err)
			os.Exit(1)
		}
		total += n
	}
	fmt.Printf("%d entries, %d bytes\n", len(r.File), total)
}
