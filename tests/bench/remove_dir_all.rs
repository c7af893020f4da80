// Times one removal by Rust's std::fs::remove_dir_all, a peer of DeleteDirectoryTree in
// scripts/bench. Built by scripts/bench with Debian's rustc for x86_64-pc-windows-gnu.
//
// Usage: remove_dir_all PATH
// Prints "removed=<1|0> ms=<elapsed> error=<message>" and exits with 0 when the whole tree is
// gone, 1 otherwise.
use std::time::Instant;

fn main() {
    let path = match std::env::args_os().nth(1) {
        Some(path) => path,
        None => {
            eprintln!("usage: remove_dir_all PATH");
            std::process::exit(2);
        }
    };
    let start = Instant::now();
    let result = std::fs::remove_dir_all(&path);
    let ms = start.elapsed().as_secs_f64() * 1000.0;
    let removed = std::fs::symlink_metadata(&path).is_err();
    let error = result.err().map(|e| e.to_string()).unwrap_or_default();
    println!("removed={} ms={:.1} error={}", removed as i32, ms, error);
    std::process::exit(if removed { 0 } else { 1 });
}
