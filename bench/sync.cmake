qelt_bench(sync qelt_host qelt_guest_kit)
