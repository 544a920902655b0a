qelt_bench(files qelt_host qelt_guest_kit)
