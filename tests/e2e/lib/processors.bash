# Sourced by the end-to-end scripts that need the number of processors the
# program may use: those of the affinity mask, lowered to the CPU quota of the
# process's control group or of any group above it (cgroup v2 cpu.max; v1
# cpu.cfs_quota_us over cpu.cfs_period_us), a quota rounded up to whole
# processors.

# quota_processors <quota> <period>: the processors a quota stands for,
# nothing for no quota ("max", -1 or unreadable)
quota_processors() {
	[[ "${1-}" =~ ^[0-9]+$ && "${2-}" =~ ^[0-9]+$ ]] || return 0
	[ "$1" -gt 0 ] && [ "$2" -gt 0 ] || return 0
	echo $((($1 + $2 - 1) / $2))
}

# cpu_quota: the tightest quota over the process's groups and their
# ancestors in processors, nothing when there is none
cpu_quota() {
	local best="" id ctrl path mounts mount dir q p n
	[ -r /proc/self/cgroup ] || return 0
	while IFS=: read -r id ctrl path; do
		if [ "$id" = 0 ] && [ -z "$ctrl" ]; then
			mounts="/sys/fs/cgroup /sys/fs/cgroup/unified"
		elif [[ ",$ctrl," == *,cpu,* ]]; then
			mounts="/sys/fs/cgroup/$ctrl /sys/fs/cgroup/cpu /sys/fs/cgroup/cpu,cpuacct"
		else
			continue
		fi
		for mount in $mounts; do
			dir=$path
			while :; do
				dir=${dir%/}
				q="" p=""
				if [ "$id" = 0 ]; then
					read -r q p 2>/dev/null < "$mount$dir/cpu.max"
				else
					read -r q 2>/dev/null < "$mount$dir/cpu.cfs_quota_us"
					read -r p 2>/dev/null < "$mount$dir/cpu.cfs_period_us"
				fi
				n=$(quota_processors "$q" "$p")
				[ -n "$n" ] && { [ -z "$best" ] || [ "$n" -lt "$best" ]; } && best=$n
				[ -n "$dir" ] || break
				dir=${dir%/*}
			done
		done
	done < /proc/self/cgroup
	echo "$best"
}

# allowed_processors: the processors of the affinity mask (nproc without the
# OpenMP variables it also honours), or the quota when that is fewer
allowed_processors() {
	local n q
	n=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
	q=$(cpu_quota)
	[ -n "$q" ] && [ "$q" -lt "$n" ] && n=$q
	echo "$n"
}
