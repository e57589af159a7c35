untrusted comment: signature from minisign secret key
RUTo7SDpJmV9HQd+xiyH0UoLO+pnOhv6CkksfGt9ObNA9dwbGfR1B/vUiYD6v0siaG3lEd6GwWzu3QbPX3eQCfC0YwWpVX57+QM=
trusted comment: package 0.4.0
Rk22DhFrXC+FimF/rR8Sg7Jl96NmNO/uXrGc/hlwcFl0msGFpNZbHvx9dMfWJ3U6/i0maj9aipjc1AHCrOlYAw==
