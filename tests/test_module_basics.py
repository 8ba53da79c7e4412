import tabulon_casework_client
import tabulon_vorn_client


def test_versions():
    assert tabulon_vorn_client.__version__ == "0.41.0"
    assert tabulon_casework_client.__version__ == "0.41.0"
